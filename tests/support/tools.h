// Small helpers for the tests that drive the real binary through host tools
// (tmux, Xvfb, xdotool): shell commands, quoting, waiting with a time limit.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace mirelok::testing {

struct ShellResult {
  int status = -1;
  std::string output;
};

// Runs `command` with /bin/sh and returns its exit status and standard output.
inline ShellResult Shell(const std::string& command) {
  ShellResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// `text` as one single-quoted shell word.
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// `cmake --install` of the build tree `build` into `prefix`, staged under
// `destdir` when one is given; the output lists every file written.
inline ShellResult InstallBuild(const std::string& cmake, const std::string& build,
                                const std::string& prefix, const std::string& destdir = "") {
  const std::string env = destdir.empty() ? "" : "DESTDIR=" + Quote(destdir) + " ";
  return Shell(env + Quote(cmake) + " --install " + Quote(build) + " --prefix " + Quote(prefix) +
               " 2>&1");
}

inline bool HaveTool(const std::string& name) {
  return Shell("command -v " + Quote(name) + " >/dev/null 2>&1").status == 0;
}

// Polls `condition` every 20 ms until it holds or `seconds` have passed.
template <typename Condition>
bool WaitUntil(Condition condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace mirelok::testing
