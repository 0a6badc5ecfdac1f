// Another program at work on the run's files while it crypts, taking no
// lock: the data file cut short, the key rewritten in place. The run must
// not end with DONE!: it stops with ERROR CRYPTING FILE, and the line on
// standard error says what the file holds, which the bytes must bear out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "fault_support.h"
#include "run.h"

namespace mirelok::faults {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr std::size_t DataBytes = 24u << 20;

// The bytes the process has written so far (its write calls, /proc/PID/io),
// -1 once it has ended.
long long Written(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string word; io >> word;) {
    if (word == "wchar:") {
      long long n = -1;
      io >> n;
      return n;
    }
  }
  return -1;
}

struct Meddle {
  const char* name;
  bool keyed;
  std::size_t after;  // the run has written this many bytes
  const char* act;    // what the other program does then
};

// The run is stopped once it has written `after` bytes, the other program
// does its work, and the run goes on: wherever it stood, between a read and
// the write of the same block too.
class MidRun : public ::testing::TestWithParam<Meddle> {};

TEST_P(MidRun, IsNoticedAndReportedTruly) {
  const Meddle& c = GetParam();
  TempDir dir;
  const Bytes plain = RandomBytes(DataBytes, 61);
  const Bytes key = RandomBytes(KeyFileBytes, 62);
  const Bytes newKey = RandomBytes(KeyFileBytes, 63);
  // The run is stopped while it still crypts: a run that had written all
  // its blocks before the signal reached it (a loaded machine) is let go
  // and tried again, since the other program would come too late.
  pid_t pid = -1;
  int status = 0;
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    WriteFile(dir / "F", plain);
    if (c.keyed) WriteFile(dir / "MIRELOK.KEY", key);
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      const int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      testing::ExecMirelok({"--display=headless", "F", c.keyed ? "/KEY:A" : "/PASSWORD:X"});
    }
    ASSERT_GT(pid, 0);
    long long written = 0;
    while ((written = Written(pid)) >= 0 && written < static_cast<long long>(c.after)) {
    }
    bool reaped = false;
    if (written >= 0 && kill(pid, SIGSTOP) == 0 && waitpid(pid, &status, WUNTRACED) == pid) {
      reaped = !WIFSTOPPED(status);
      caught = !reaped && Written(pid) < static_cast<long long>(DataBytes);
      if (!reaped && !caught) kill(pid, SIGCONT);
    }
    if (!caught && !reaped) waitpid(pid, &status, 0);
  }
  if (!caught) GTEST_SKIP() << "the run ended each time before it could be stopped mid-crypt";
  const std::string act = c.act;
  if (act == "cut ahead" || act == "cut behind") {
    truncate((dir / "F").c_str(), act == "cut ahead" ? DataBytes / 2 : 1 << 20);
  } else if (act == "rewrite key") {
    // As dd conv=notrunc would: the same length, other bytes.
    const int fd = open((dir / "MIRELOK.KEY").c_str(), O_WRONLY);
    EXPECT_EQ(pwrite(fd, newKey.data(), newKey.size(), 0), static_cast<ssize_t>(newKey.size()));
    close(fd);
  } else if (act == "read key") {
    EXPECT_TRUE(ReadFile(dir / "MIRELOK.KEY") == key);
  }
  kill(pid, SIGCONT);
  waitpid(pid, &status, 0);
  testing::RunResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::stringstream err;
  err << std::ifstream(dir / "err").rdbuf();
  r.stderrText = err.str();
  const std::string message = testing::PrintedFinalMessage(r);
  EXPECT_EQ(r.exitCode, ExitCodeFor(message)) << r.stderrText;
  const Bytes crypted =
      c.keyed ? CryptWithKeyFile(plain, key) : CryptWithBlock(plain, PasswordKey("X"));
  const Bytes after = ReadFile(dir / "F");
  if (act == "read key") {
    EXPECT_EQ(message, "DONE!") << r.stderrText;
    EXPECT_TRUE(after == crypted);
    return;
  }
  ASSERT_EQ(message, "ERROR CRYPTING FILE") << r.stderrText;
  const StopReport report = ParseStopReport(r.stderrText);
  EXPECT_EQ(CheckStopReport(report, plain, crypted, after), "") << r.stderrText;
  if (act == "rewrite key") {
    EXPECT_TRUE(report.keyChanged) << r.stderrText;
    EXPECT_FALSE(report.cut) << r.stderrText;
  } else {
    EXPECT_TRUE(report.cut) << r.stderrText;
    EXPECT_EQ(report.cutFrom, DataBytes) << r.stderrText;
    // Where it was cut, or where a block the run wrote back past the cut
    // begins after the hole; never beyond.
    EXPECT_LE(report.size, act == "cut ahead" ? DataBytes / 2 : 1u << 20) << r.stderrText;
  }
}

INSTANTIATE_TEST_SUITE_P(Meddling, MidRun,
                         ::testing::Values(Meddle{"cut_ahead", false, 4u << 20, "cut ahead"},
                                           Meddle{"cut_behind", true, 4u << 20, "cut behind"},
                                           Meddle{"key_rewritten", true, 4u << 20, "rewrite key"},
                                           Meddle{"key_read", true, 4u << 20, "read key"}),
                         testing::CaseName());

// The program's own --fail=N:cut, at every file operation of a run in
// turn: the file cut at the position of the handle the operation uses.
// Either the cut took nothing (at or past the end) and the run crypted all,
// or it says how far it got and where the file was cut.
TEST(InjectedCut, EveryOperationInTurn) {
  constexpr std::size_t Bytes3 = 3 * Block + 1000;
  const Bytes plain = RandomBytes(Bytes3, 64);
  const Bytes key = RandomBytes(20000, 65);
  for (const bool keyed : {false, true}) {
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 100) << "the run never ended untouched";
      TempDir dir;
      WriteFile(dir / "F", plain);
      if (keyed) WriteFile(dir / "MIRELOK.KEY", key);
      const auto r = testing::RunMirelok(dir.path(), {"--fail=" + std::to_string(n) + ":cut", "F",
                                                      keyed ? "/KEY:A" : "/PASSWORD:X"});
      const std::string where = (keyed ? "key " : "password ") + std::to_string(n);
      const std::string message = testing::PrintedFinalMessage(r);
      EXPECT_EQ(r.exitCode, ExitCodeFor(message)) << where;
      const Bytes after = ReadFile(dir / "F");
      const Bytes crypted =
          keyed ? CryptWithKeyFile(plain, key) : CryptWithBlock(plain, PasswordKey("X"));
      if (message == "DONE!") {
        // A key cut where the run had not yet read is a shorter key, and
        // the file is crypted with it as it is now.
        EXPECT_TRUE(after ==
                    (keyed ? CryptWithKeyFile(plain, ReadFile(dir / "MIRELOK.KEY")) : crypted))
            << where;
      } else {
        EXPECT_EQ(message, "ERROR CRYPTING FILE") << where;
        const StopReport report = ParseStopReport(r.stderrText);
        EXPECT_EQ(CheckStopReport(report, plain, crypted, after), "")
            << where << ": " << r.stderrText;
        if (after.size() < Bytes3) {
          EXPECT_TRUE(report.cut) << where << ": " << r.stderrText;
        }
      }
      if (!Fired(r.trace, n)) break;
    }
  }
}

}  // namespace
}  // namespace mirelok::faults
