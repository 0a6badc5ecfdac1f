// Break requests from the host: every signal that would end the process, in
// the middle of a crypt, ends the run with exit code 255 and leaves the file
// consistent, and one at a key wait ends it at once with the file untouched;
// a crash still dies of its signal.
// Host outputs that fail (a closed pipe) are dropped and the run goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "fault_support.h"
#include "platform/host.h"
#include "run.h"

namespace mirelok::faults {
namespace {

using testing::TempDir;

// Starts the binary headless in `dir` with standard input from `input`,
// standard error into the file `errors` in it ("" for none).
pid_t Start(const TempDir& dir, const std::vector<std::string>& args, int input,
            const char* errors = "") {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    dup2(input, 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(*errors ? open(errors, O_WRONLY | O_CREAT | O_TRUNC, 0644) : null, 2);
    std::vector<std::string> all = {"--display=headless"};
    all.insert(all.end(), args.begin(), args.end());
    testing::ExecMirelok(all);
  }
  return pid;
}

// Waits, for 10 s at most, until the trace shows the first video mode.
void WaitForFirstFrame(const fs::path& trace) {
  for (int i = 0; i < 1000; ++i) {
    std::FILE* f = std::fopen(trace.c_str(), "r");
    char line[16] = {};
    const bool started = f != nullptr && std::fgets(line, sizeof line, f) != nullptr;
    if (f != nullptr) std::fclose(f);
    if (started) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The blocks of a file that was all zeros: each must be all zeros or the
// password's key block, the crypted ones first. Returns the number crypted,
// or -1 when the file is not so.
long CryptedBlocks(const fs::path& path, const Bytes& key, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  const Bytes zero(Block, 0);
  Bytes block(Block);
  long crypted = 0;
  bool plainSeen = false, consistent = true;
  for (std::size_t at = 0; at < size && consistent; at += Block) {
    const std::size_t n = std::fread(block.data(), 1, Block, f);
    if (n != Block) consistent = false;
    if (std::equal(block.begin(), block.end(), key.begin())) {
      consistent = !plainSeen;
      ++crypted;
    } else if (block == zero) {
      plainSeen = true;
    } else {
      consistent = false;
    }
  }
  std::fclose(f);
  return consistent ? crypted : -1;
}

class Break : public ::testing::TestWithParam<int> {};

// The file's bytes as the break's line names them: the crypted blocks
// first, then the rest as it was, and the command that mends it.
TEST_P(Break, MidCryptEndsWith255AndAConsistentFile) {
  const int signal = GetParam();
  const Bytes key = PasswordKey("X");
  std::size_t size = 256u << 20;
  int delayMs = 100;
  bool caughtMidway = false;
  for (int attempt = 0; attempt < 6 && !caughtMidway; ++attempt) {
    TempDir dir;
    {
      std::FILE* f = std::fopen((dir / "F").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(size)), 0);
      std::fclose(f);
    }
    const int input = open("/dev/null", O_RDONLY);
    const pid_t pid = Start(dir, {"--turbo", "--trace=T", "F", "/PASSWORD:X"}, input, "E");
    close(input);
    // Count the delay from the first frame: before it, on a loaded machine,
    // the process may not yet be ready to take a break request.
    WaitForFirstFrame(dir / "T");
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(pid, signal);
    const int code = Wait(pid);
    const long crypted = CryptedBlocks(dir / "F", key, size);
    ASSERT_GE(crypted, 0) << "the file is torn or out of order, attempt " << attempt;
    EXPECT_EQ(fs::file_size(dir / "F"), size);
    const long blocks = static_cast<long>(size / Block);
    if (code == 0) {
      // Finished before the signal came: a bigger file, a shorter wait.
      EXPECT_EQ(crypted, blocks);
      size *= 2;
      delayMs = std::max(10, delayMs / 2);
      continue;
    }
    EXPECT_EQ(code, 255);
    const Bytes raw = testing::ReadFile(dir / "E");
    const std::string errors(raw.begin(), raw.end());
    if (crypted == 0) {
      // Stopped before the crypt began, or before it wrote a byte.
      if (!errors.empty()) {
        EXPECT_EQ(errors, "mirelok1: break: none of its " + std::to_string(size) +
                              " bytes crypted, the file as it was\n");
      }
      delayMs *= 2;
      continue;
    }
    EXPECT_LT(crypted, blocks);
    EXPECT_EQ(errors, "mirelok1: break: bytes 0 to " +
                          std::to_string(static_cast<std::uint64_t>(crypted) * Block - 1) + " of " +
                          std::to_string(size) +
                          " crypted, the rest as it was\n"
                          "mirelok1: the same command again would turn every block over once "
                          "more; to mend the file, mirelok1-recover --restore=COPY " +
                          fs::canonical(dir / "F").string() +
                          " writes it restored to the new file COPY\n");
    caughtMidway = true;
  }
  if (!caughtMidway) GTEST_SKIP() << "no run was caught in the middle of its crypt";
}

// SIGUSR1 stands for the other signals whose default would end the process
// (each is sent once in the test below).
INSTANTIATE_TEST_SUITE_P(Signals, Break, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGUSR1),
                         [](const auto& info) {
                           return std::string("SIG") + sigabbrev_np(info.param);
                         });

// Waits, for 10 s at most, until the first block of `path` is no longer
// zeros: the crypt has begun.
bool WaitForCryptStart(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  bool started = false;
  for (int i = 0; i < 10000 && !started && fd >= 0; ++i) {
    std::uint8_t start[64] = {};
    started = pread(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
              std::any_of(start, start + sizeof start, [](std::uint8_t b) { return b != 0; });
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fd >= 0) close(fd);
  return started;
}

// Every signal whose default action ends a process, as the kernel shows it
// (the real-time ones and those the C library keeps for itself included),
// sent once the crypt has begun: a break, with exit code 255 and whole
// blocks. SIGPIPE and SIGXFSZ are ignored instead, since the writes they
// stand for fail with an error of their own: the run goes on to its end.
TEST(Signals, EveryEndingSignalMidCryptIsABreak) {
  const Bytes key = PasswordKey("X");
  constexpr std::size_t Size = 128u << 20;
  const std::vector<int>& signals = SignalsThatEndAProcess();
  ASSERT_GT(signals.size(), 50u);  // 1 to 31 but the ignored and stopping ones, and 32 to 64
  for (const int signal : signals) {
    const std::string name = SignalName(signal);
    TempDir dir;
    {
      std::FILE* f = std::fopen((dir / "F").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(Size)), 0);
      std::fclose(f);
    }
    const int input = open("/dev/null", O_RDONLY);
    const pid_t pid = Start(dir, {"--turbo", "F", "/PASSWORD:X"}, input);
    close(input);
    ASSERT_TRUE(WaitForCryptStart(dir / "F")) << name;
    kill(pid, signal);
    const int code = Wait(pid);
    const long crypted = CryptedBlocks(dir / "F", key, Size);
    EXPECT_GE(crypted, 1) << name << ": the file is torn or out of order";
    if (signal == SIGPIPE || signal == SIGXFSZ) {
      EXPECT_EQ(code, 0) << name;
      EXPECT_EQ(crypted, static_cast<long>(Size / Block)) << name;
    } else {
      EXPECT_EQ(code, 255) << name;
      EXPECT_LT(crypted, static_cast<long>(Size / Block)) << name;
    }
  }
}

// An address no process has mapped, kept where the compiler cannot see it.
volatile std::uintptr_t BadAddress = 8;

// A display that tells through a pipe that it was given back.
class RestoreWitness final : public host::Display {
 public:
  explicit RestoreWitness(int fd) : fd_(fd) {}
  bool RealTime() const override { return false; }
  void Present(const host::Screen&) override {}
  void Wait(const host::Screen&, std::uint64_t) override {}
  void Restore() override { [[maybe_unused]] const ssize_t n = write(fd_, "r", 1); }

 private:
  int fd_;
};

// A fault of the process itself, or a signal it raises against itself
// (abort()), is a crash and no break: the display is given back, and the
// process dies of the signal, so the fault is not hidden behind exit code
// 255. Sent by another process, the same signal is a break.
TEST(Signals, ACrashDiesOfItsSignalWithTheDisplayGivenBack) {
  struct Case {
    const char* name;
    int signal;
    void (*crash)();
  };
  const Case cases[] = {
      {"bad address", SIGSEGV, [] { *reinterpret_cast<volatile int*>(BadAddress) = 1; }},
      {"abort", SIGABRT, [] { std::abort(); }},
      {"raised", SIGBUS, [] { raise(SIGBUS); }},
      {"sent by itself", SIGFPE, [] { kill(getpid(), SIGFPE); }},
      {"sent by another process", SIGSEGV, nullptr},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (!host::StartProcess()) _exit(2);
      static RestoreWitness witness(fds[1]);
      host::TheHost().display = &witness;
      if (c.crash != nullptr) {
        c.crash();
        _exit(3);
      }
      kill(getppid(), SIGUSR1);  // ready
      while (!host::BreakRequested) pause();
      host::CheckBreak();
      _exit(4);
    }
    close(fds[1]);
    if (c.crash == nullptr) {
      // Wait until the child is ready for the signal, then send it.
      sigset_t ready, old;
      sigemptyset(&ready);
      sigaddset(&ready, SIGUSR1);
      sigprocmask(SIG_BLOCK, &ready, &old);
      int received = 0;
      timespec limit = {10, 0};
      received = sigtimedwait(&ready, nullptr, &limit);
      sigprocmask(SIG_SETMASK, &old, nullptr);
      EXPECT_EQ(received, SIGUSR1) << c.name;
      kill(pid, c.signal);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    char given = 0;
    EXPECT_EQ(read(fds[0], &given, 1), 1) << c.name << ": the display was not given back";
    close(fds[0]);
    if (c.crash != nullptr) {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": exit " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << c.name;
      EXPECT_EQ(WEXITSTATUS(status), 255) << c.name;
    }
  }
}

TEST(Signals, AtAKeyWaitEndsAtOnce) {
  TempDir dir;
  const Bytes plain = RandomBytes(40000, 9);
  testing::WriteFile(dir / "F", plain);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The password prompt reads a pipe that never delivers.
  const pid_t pid = Start(dir, {"F", "/PASSWORD:?"}, pipeFds[0]);
  close(pipeFds[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 255);
  // Promptly: a benchmark would time it; here only a hang is a fault.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  close(pipeFds[1]);
  EXPECT_TRUE(testing::ReadFile(dir / "F") == plain);
}

// Starts the binary headless in `dir` with standard input from /dev/null and
// output and error on the given descriptors.
pid_t StartWith(const TempDir& dir, const std::vector<std::string>& args, int out, int err) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);  // the test's own ends of its pipes
    std::vector<std::string> all = {"--display=headless"};
    all.insert(all.end(), args.begin(), args.end());
    testing::ExecMirelok(all);
  }
  return pid;
}

std::vector<std::string> Lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A trace into a pipe whose reader goes away: the trace stops with one
// warning and the crypt goes on to the end.
TEST(HostOutputs, TraceIntoAClosedPipeStopsWithOneWarning) {
  TempDir dir;
  const Bytes plain = RandomBytes(40000, 11);
  testing::WriteFile(dir / "F", plain);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The fade-in alone writes more than a pipe holds, so the run is still
  // tracing when the reader leaves.
  const pid_t pid = StartWith(dir, {"--trace=/dev/stdout", "F", "/PASSWORD:X"}, fds[1], err);
  close(fds[1]);
  close(err);
  char start[100];
  EXPECT_GT(read(fds[0], start, sizeof start), 0);
  close(fds[0]);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_TRUE(testing::ReadFile(dir / "F") == CryptWithBlock(plain, PasswordKey("X")));
  // One warning, then the final message that the headless display prints.
  const auto warnings = Lines(dir / "err");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("trace"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[1], "mirelok1: DONE!");
}

// A screenshot that cannot be written is given up with one warning, however
// many key waits follow; a warning into a closed pipe is dropped in turn.
TEST(HostOutputs, FailedScreenshotsWarnOnceAndAClosedErrorPipeIsDropped) {
  for (const bool errorPipeClosed : {false, true}) {
    TempDir dir;
    const Bytes plain = RandomBytes(40000, 12);
    testing::WriteFile(dir / "F", plain);
    int err = -1;
    if (errorPipeClosed) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      close(fds[0]);
      err = fds[1];
    } else {
      err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const int null = open("/dev/null", O_WRONLY);
    // Two key waits: the password prompt and the final one.
    const pid_t pid = StartWith(
        dir, {"--screenshot=missing/s%d.png", "--keys=SECRET\\r", "F", "/PASSWORD:?"}, null, err);
    close(null);
    close(err);
    EXPECT_EQ(Wait(pid), 0) << errorPipeClosed;
    EXPECT_TRUE(testing::ReadFile(dir / "F") == CryptWithBlock(plain, PasswordKey("SECRET")))
        << errorPipeClosed;
    if (!errorPipeClosed) {
      const auto warnings = Lines(dir / "err");
      ASSERT_EQ(warnings.size(), 2u);
      EXPECT_NE(warnings[0].find("missing/s1.png"), std::string::npos) << warnings[0];
      EXPECT_EQ(warnings[1], "mirelok1: DONE!");
    }
  }
}

}  // namespace
}  // namespace mirelok::faults
