// Host files that are not files to read or write: a pipe that nothing reads
// or writes, a device, a file of the kernel's pseudo file systems. Each is
// refused at once, and a drive on a pseudo file system holds no file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "fault_support.h"
#include "run.h"
#include "tools.h"

namespace mirelok::faults {
namespace {

using testing::Quote;
using testing::ReadFile;
using testing::Shell;
using testing::TempDir;
using testing::WriteFile;

// The binary run in `dir` by the shell, given 20 seconds: stderr, then the
// exit code on a line of its own (124 for a run that hung).
std::string RunTimed(const TempDir& dir, const std::string& args) {
  return Shell("cd " + Quote(dir.path().string()) + " && timeout 20 " +
               Quote(testing::BinaryPath()) + " --display=headless --exit-codes " + args +
               " 2>&1 </dev/null; echo $?")
      .output;
}

struct Refused {
  const char* name;
  const char* option;
  const char* says;
};

class HostFile : public ::testing::TestWithParam<Refused> {};

TEST_P(HostFile, IsRefusedAtOnceWithExitCodeTwo) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const Bytes plain = RandomBytes(20000, 51);
  WriteFile(dir / "F", plain);
  const std::string out = RunTimed(dir, std::string(GetParam().option) + " F /PASSWORD:X");
  EXPECT_TRUE(out.ends_with("\n2\n")) << out;
  EXPECT_NE(out.find(GetParam().says), std::string::npos) << out;
  EXPECT_TRUE(ReadFile(dir / "F") == plain);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HostFile,
    ::testing::Values(
        Refused{"FontFifo", "--font=fifo", "--font: fifo is not a regular file"},
        Refused{"FontDevice", "--font=/dev/zero", "--font: /dev/zero is not a regular file"},
        Refused{"TraceFifo", "--trace=fifo", "--trace: fifo is a pipe that nothing reads"},
        Refused{"TraceProcfs", "--trace=/proc/self/comm",
                "--trace: /proc/self/comm is on a pseudo file system"}),
    testing::CaseName());

// A pipe that is read is still a trace. The reader opens its end before the
// run starts (a shell's `cat fifo &` may not have yet, and the run would then
// rightly find nothing reading), and reads on until the run has ended.
TEST(HostFile, TraceIntoAPipeThatIsRead) {
  TempDir dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(dir / "F", RandomBytes(20000, 52));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
  std::atomic<bool> ended{false};
  std::string lines;
  std::thread drain([&] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(reader, buffer, sizeof buffer);
      if (n > 0) {
        lines.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 && !ended) {
        usleep(1000);  // no writer yet, or between its writes
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  });
  const std::string out = RunTimed(dir, "--trace=fifo F /PASSWORD:X");
  ended = true;
  drain.join();
  close(reader);
  EXPECT_EQ(out, "mirelok1: DONE!\n0\n");
  EXPECT_NE(lines.find("mode 13"), std::string::npos);
}

// Files of procfs tell a size of 0 whatever they hold, and writing them sets
// the kernel: a drive there is not ready, and nothing is opened on it.
TEST(PseudoFileSystem, DriveThereHoldsNoFile) {
  TempDir dir;
  const std::string hostname = testing::ReadText("/proc/sys/kernel/hostname");
  EXPECT_NE(
      RunTimed(dir, "--mount=B:/proc/sys/kernel B:HOSTNAME /PASSWORD:X").find("FILE NOT FOUND!"),
      std::string::npos);
  EXPECT_EQ(testing::ReadText("/proc/sys/kernel/hostname"), hostname);
}

}  // namespace
}  // namespace mirelok::faults
