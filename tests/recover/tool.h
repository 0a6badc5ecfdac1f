// Runs mirelok1-recover as a user would, and reads its JSON.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace mirelok::testing {

namespace fs = std::filesystem;

struct ToolResult {
  int exitCode = -1;
  std::string out, err;
};

// Runs mirelok1-recover in `dir` with standard input, output and error on
// files, so that it sees no terminal.
// `fileSizeLimit` in bytes, as ulimit -f sets it.
inline ToolResult RunTool(const fs::path& dir, const std::vector<std::string>& args,
                          rlim_t fileSizeLimit = RLIM_INFINITY) {
  const fs::path outPath = dir / ".out", errPath = dir / ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const rlimit limit = {fileSizeLimit, fileSizeLimit};
    if (fileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv = {const_cast<char*>(MIRELOK_RECOVER)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MIRELOK_RECOVER, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ToolResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::stringstream o, e;
  o << std::ifstream(outPath).rdbuf();
  e << std::ifstream(errPath).rdbuf();
  r.out = o.str();
  r.err = e.str();
  fs::remove(outPath);
  fs::remove(errPath);
  return r;
}

// Parses strictly: the output must be valid JSON in valid UTF-8.
inline nlohmann::json Json(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << e.what() << " in " << text;
    return nlohmann::json::object();
  }
}

}  // namespace mirelok::testing
