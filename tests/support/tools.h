// Small helpers for the tests that drive the real binary through host tools
// (tmux, Xvfb, xdotool): shell commands, quoting, waiting with a time limit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace mirelok::testing {

// Starts Xvfb with one screen of `screen` (WxHxD) on a display number of its
// choice and returns the name (":N"), or "" when it did not start; `pid` is
// the server's. Servers started side by side can race for one number, so a
// start is tried a few times.
inline std::string StartXvfb(pid_t& pid, const char* screen) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char number[32] = {};
    const ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n > 0) {
      // Appended rather than ":" + ..., which GCC 12 at -O3 takes for an
      // overlapping copy (-Wrestrict).
      std::string name(1, ':');
      name.append(number, static_cast<std::size_t>(n));
      while (!name.empty() && name.back() == '\n') name.pop_back();
      return name;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  return "";
}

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
