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

TEST(DisplayLoss, LosingTheXServerMidCryptIsABreak) {
#ifndef MIRELOK_HAVE_SDL
  GTEST_SKIP() << "this build has no window display (SDL2 not found)";
#endif
  if (!testing::HaveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  TempDir dir;
  // At one block a frame (--pace=vga), about six seconds of crypting.
  const Bytes plain = RandomBytes(400 * Block, 14);
  testing::WriteFile(dir / "F", plain);
  const Bytes crypted = CryptWithBlock(plain, PasswordKey("X"));
  // A server started beside other tests' servers can lose its display
  // number to one of them, and the window then does not open: that start is
  // tried again.
  pid_t server = -1, pid = -1;
  int status = 0;
  bool begun = false, ended = false;
  for (int attempt = 0; attempt < 3 && !begun; ++attempt) {
    testing::WriteFile(dir / "F", plain);
    const std::string display = testing::StartXvfb(server, "640x480x24");
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      const int out = open("output", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      setenv("DISPLAY", display.c_str(), 1);
      testing::ExecMirelok({"--display=sdl", "--pace=vga", "F", "/PASSWORD:X"});
    }
    // Once the first block is crypted, the server goes.
    ended = false;
    begun = WaitUntil(
                [&] {
                  if (waitpid(pid, &status, WNOHANG) == pid) {
                    ended = true;
                    return true;
                  }
                  const Bytes now = ReadFile(dir / "F");
                  return now.size() >= Block &&
                         std::equal(now.begin(), now.begin() + Block, crypted.begin());
                },
                20) &&
            !ended;
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    if (!ended) ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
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
