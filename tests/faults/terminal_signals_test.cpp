// Every signal whose default action would end the process, sent to a run on
// the terminal display in tmux: the terminal is given back as it was, and
// the signals that were ignored when the program started stay ignored.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "fault_support.h"
#include "run.h"
#include "tmux.h"
#include "tools.h"

namespace mirelok::faults {
namespace {

using testing::TempDir;
using testing::TmuxPane;

constexpr int RunsOn = -1;  // the signal is ignored: a key ends the run

struct Sent {
  int signal;
  int exitCode;  // or RunsOn
};

// Each case in a pane of its own, all started at once, then signalled.
void SendAndCheck(const std::vector<Sent>& cases, const std::string& prelude) {
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<TmuxPane>> panes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    panes.push_back(std::make_unique<TmuxPane>(*dirs.back(), "", prelude));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = SignalName(cases[i].signal);
    ASSERT_TRUE(panes[i]->Started()) << name;
    kill(panes[i]->Pid(), cases[i].signal);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TmuxPane& pane = *panes[i];
    const std::string name = SignalName(cases[i].signal);
    if (cases[i].exitCode == RunsOn) {
      // Still on its screen; a key ends it as usual.
      usleep(200'000);
      EXPECT_FALSE(std::filesystem::exists(dirs[i]->path() / "rc")) << name;
      EXPECT_TRUE(pane.OnAlternateScreen()) << name;
      pane.Keys("x");
      EXPECT_EQ(pane.ExitCode(), 0) << name;
    } else {
      EXPECT_EQ(pane.ExitCode(), cases[i].exitCode) << name;
    }
    pane.ExpectRestored("after " + name);
  }
}

class TerminalSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveTool("tmux")) GTEST_SKIP() << "tmux is not installed";
  }
};

// A few of each kind of the signals whose default action ends a process
// (every one is sent to a headless crypt in the signals test): the classic
// ones, those added later (SIGPWR, SIGIO, SIGSTKFLT), the fault signals as
// another process sends them, and the real-time ones. Signals 32 and 33,
// which the C library keeps for itself, are not sent here: a process that
// glibc's posix_spawn() starts, such as the tmux server, has them ignored,
// and so has every process it starts in turn.
TEST_F(TerminalSignals, EveryEndingSignalGivesTheTerminalBack) {
  SendAndCheck(
      {
          // Break requests.
          {SIGINT, 255},
          {SIGTERM, 255},
          {SIGHUP, 255},
          {SIGQUIT, 255},
          {SIGUSR1, 255},
          {SIGALRM, 255},
          {SIGXCPU, 255},
          {SIGPWR, 255},
          {SIGIO, 255},
          {SIGSTKFLT, 255},
          {SIGSYS, 255},
          {SIGTRAP, 255},
          {SIGSEGV, 255},
          {SIGABRT, 255},
          {SIGRTMIN, 255},
          {SIGRTMAX, 255},
          // Ignored: the writes they stand for fail with an error instead.
          {SIGPIPE, RunsOn},
          {SIGXFSZ, RunsOn},
      },
      "");
}

// As under nohup, or for a job started in the background by a script.
TEST_F(TerminalSignals, SignalsIgnoredAtStartStayIgnored) {
  SendAndCheck(
      {{SIGHUP, RunsOn}, {SIGINT, RunsOn}, {SIGQUIT, RunsOn}, {SIGTSTP, RunsOn}, {SIGUSR1, RunsOn}},
      "trap '' HUP INT QUIT TSTP USR1");
}

// Two break requests before the program acts on the first end it at once:
// a new key half written beside the old one goes, the old one stays whole.
// Paced as on the PC, the key takes about a second to write, and the run is
// stopped while it does, so that both signals arrive together.
TEST_F(TerminalSignals, SecondBreakLeavesNoHalfKeyBehind) {
  TempDir dir;
  std::filesystem::create_directory(dir / "drive");
  std::vector<std::uint8_t> old(1 << 20);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 13 + 5);
  testing::WriteFile(dir / "drive" / "MIRELOK.KEY", old);
  TmuxPane pane(dir, "--pace=vga --mount=B:drive /CREATEKEY /KEY:B");
  ASSERT_TRUE(pane.Started());
  auto newKey = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir / "drive")) {
      if (e.path().filename() != "MIRELOK.KEY") return true;
    }
    return false;
  };
  ASSERT_TRUE(testing::WaitUntil(newKey, 10));
  const pid_t pid = pane.Pid();
  kill(pid, SIGSTOP);
  kill(pid, SIGINT);
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);
  EXPECT_EQ(pane.ExitCode(), 255);
  pane.ExpectRestored("after two break requests");
  EXPECT_FALSE(newKey());
  EXPECT_TRUE(testing::ReadFile(dir / "drive" / "MIRELOK.KEY") == old);
}

}  // namespace
}  // namespace mirelok::faults
