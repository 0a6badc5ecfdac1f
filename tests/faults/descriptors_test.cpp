// Closed standard descriptors: the program must not take the first file it
// opens for standard input, output or error, reading keys from the data
// file or writing warnings into it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "fault_support.h"
#include "run.h"

namespace mirelok::faults {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

struct Closed {
  const char* name;
  std::vector<int> closed;  // the standard descriptors closed at the start
  std::vector<std::string> args;
  const char* input;     // standard input, when it is open
  const char* password;  // the file must come out crypted with it ...
  bool orPlain;          // ... or be left as it was
};

// Printed by its name, so that the test's name stays the same from build to build.
void PrintTo(const Closed& c, std::ostream* out) {
  *out << c.name;
}

class ClosedDescriptors : public ::testing::TestWithParam<Closed> {};

TEST_P(ClosedDescriptors, NoFileTakesTheirPlace) {
  const Closed& c = GetParam();
  TempDir dir;
  // The file opens with a password and an Enter, for a run that would read
  // its keys from it.
  Bytes plain = {'A', 'B', '\r'};
  const Bytes rest = RandomBytes(40000, 13);
  plain.insert(plain.end(), rest.begin(), rest.end());
  WriteFile(dir / "F", plain);
  WriteFile(dir / "in", Bytes(c.input, c.input + std::strlen(c.input)));
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int in = open("in", O_RDONLY), null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    for (int fd : c.closed) close(fd);
    std::vector<std::string> all = {"--display=headless"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    testing::ExecMirelok(all);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const Bytes after = ReadFile(dir / "F");
  if (c.orPlain && after == plain) {
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255) << WEXITSTATUS(status);
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(after == CryptWithBlock(plain, PasswordKey(c.password)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedDescriptors,
    ::testing::Values(
        // No keys come from the data file: the prompt gets none at all.
        Closed{"Input", {0}, {"F", "/PASSWORD:?"}, "", "", true},
        // Standard output is there to be named.
        Closed{"Output", {1}, {"--trace=/dev/stdout", "F", "/PASSWORD:X"}, "", "X", false},
        // The warning of a screenshot that fails at the prompt, while the
        // file is open, goes nowhere near it.
        Closed{"Error",
               {2},
               {"--screenshot=missing/s%d.png", "F", "/PASSWORD:?"},
               "SECRET\n",
               "SECRET",
               false},
        Closed{
            "All", {0, 1, 2}, {"--screenshot=missing/s%d.png", "F", "/PASSWORD:?"}, "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard error appended to the data file or the key file (a script's log
// that names it): the messages are not written into either.
TEST(Descriptors, ErrorIntoTheDataFileWritesNothingThere) {
  for (const std::string mode : {"/PASSWORD:X", "/KEY:A"}) {
    TempDir dir;
    const Bytes plain = RandomBytes(40000, 14), key = RandomBytes(20000, 15);
    WriteFile(dir / "F", plain);
    WriteFile(dir / "MIRELOK.KEY", key);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      const int data = open(mode == "/KEY:A" ? "MIRELOK.KEY" : "F", O_WRONLY | O_APPEND);
      dup2(data, 2);
      close(data);
      testing::ExecMirelok({"--display=headless", "F", mode});
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << mode;
    EXPECT_TRUE(ReadFile(dir / "F") == (mode == "/KEY:A" ? CryptWithKeyFile(plain, key)
                                                         : CryptWithBlock(plain, PasswordKey("X"))))
        << mode;
    EXPECT_TRUE(ReadFile(dir / "MIRELOK.KEY") == key) << mode;
  }
}

}  // namespace
}  // namespace mirelok::faults
