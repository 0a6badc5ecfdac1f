// The display server going away under the window display: a break request,
// with the file left consistent, not the end Xlib would make of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fault_support.h"
#include "run.h"
#include "tools.h"

namespace mirelok::faults {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WaitUntil;

// Starts Xvfb on a display number of its choice; the name (":N"), or ""
// when it did not start. Servers started side by side can race for one
// number, so a start is tried a few times.
std::string StartXvfb(pid_t& pid) {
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
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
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
  }
  return "";
}

TEST(DisplayLoss, LosingTheXServerMidCryptIsABreak) {
#ifndef MIRELOK_HAVE_SDL
  GTEST_SKIP() << "this build has no window display (SDL2 not found)";
#endif
  if (!testing::HaveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  TempDir dir;
  // At one block a frame, about six seconds of crypting.
  const Bytes plain = RandomBytes(400 * Block, 14);
  testing::WriteFile(dir / "F", plain);
  const Bytes crypted = CryptWithBlock(plain, PasswordKey("X"));
  pid_t server = -1;
  const std::string display = StartXvfb(server);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int out = open("output", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    setenv("DISPLAY", display.c_str(), 1);
    testing::ExecMirelok({"--display=sdl", "F", "/PASSWORD:X"});
  }
  // Once the first block is crypted, the server goes.
  const bool begun = WaitUntil(
      [&] {
        const Bytes now = ReadFile(dir / "F");
        return now.size() >= Block && std::equal(now.begin(), now.begin() + Block, crypted.begin());
      },
      20);
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(begun) << "the crypt did not begin: " << testing::ReadText((dir / "output").string());
  ASSERT_TRUE(ended) << "the run did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255) << testing::ReadText((dir / "output").string());
  const std::string judgement = Judge(plain, crypted, ReadFile(dir / "F"));
  EXPECT_TRUE(judgement.starts_with("blocks ") || judgement == "crypted") << judgement;
}

}  // namespace
}  // namespace mirelok::faults
