// Real files and real limits: read-only files, folders given as files, a
// full file system and too few file handles. (A file of more than 4 GiB is
// in big_file_test.cpp.)
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "fault_support.h"
#include "run.h"

namespace mirelok::faults {
namespace {

using testing::ReadFile;
using testing::RunMirelok;
using testing::TempDir;
using testing::WriteFile;

// A file or folder in the way of a mode: the run refuses and writes nothing.
struct Refusal {
  const char* name;
  const char* what;  // "ro-data", "ro-key", "dir-data", "dir-key"
  std::vector<std::string> args;
  const char* message;
};

class InTheWay : public ::testing::TestWithParam<Refusal> {};

TEST_P(InTheWay, RefusedWithNothingWritten) {
  const Refusal& c = GetParam();
  TempDir dir;
  const Bytes plain = RandomBytes(40000, 3), key = RandomBytes(20000, 4);
  const std::string what = c.what;
  if (what == "dir-data") {
    fs::create_directory(dir / "F");
  } else {
    WriteFile(dir / "F", plain);
  }
  if (what == "dir-key") {
    fs::create_directory(dir / "MIRELOK.KEY");
  } else {
    WriteFile(dir / "MIRELOK.KEY", key);
  }
  // No write bit is read-only, as the DOS attribute is, even for root.
  if (what == "ro-data") fs::permissions(dir / "F", fs::perms(0444));
  if (what == "ro-key") fs::permissions(dir / "MIRELOK.KEY", fs::perms(0444));
  EXPECT_EQ(RunFor(dir, c.args), c.message);
  if (what == "dir-data") {
    EXPECT_TRUE(fs::is_empty(dir / "F"));
  } else {
    EXPECT_TRUE(ReadFile(dir / "F") == plain);
  }
  if (what == "dir-key") {
    EXPECT_TRUE(fs::is_empty(dir / "MIRELOK.KEY"));
  } else {
    EXPECT_TRUE(ReadFile(dir / "MIRELOK.KEY") == key);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, InTheWay,
    ::testing::Values(
        Refusal{"ReadOnlyDataPassword", "ro-data", {"F", "/PASSWORD:X"}, "FILE NOT FOUND!"},
        Refusal{"ReadOnlyDataKey", "ro-data", {"F", "/KEY:A"}, "FILE NOT FOUND!"},
        Refusal{"ReadOnlyKey", "ro-key", {"F", "/KEY:A", "/WIPEKEY"}, "KEY IN A: NOT FOUND!"},
        Refusal{"ReadOnlyKeyCreate", "ro-key", {"/CREATEKEY"}, "ERROR CREATING KEY"},
        Refusal{"FolderAsData", "dir-data", {"F", "/PASSWORD:X"}, "FILE NOT FOUND!"},
        Refusal{"FolderAsKey", "dir-key", {"F", "/KEY:A", "/WIPEKEY"}, "KEY IN A: NOT FOUND!"},
        Refusal{"FolderAsKeyCreate", "dir-key", {"/CREATEKEY"}, "ERROR CREATING KEY"}),
    [](const auto& info) { return std::string(info.param.name); });

// A read-only key, by its mode or on a read-only mount, is not found, as on
// DOS, and one line says that it is there and why it must be writable.
struct ReadOnlyKey {
  const char* name;
  const char* how;  // "mode", "mount"
  const char* reason;
};

class ReadOnlyKeyFile : public ::testing::TestWithParam<ReadOnlyKey> {};

TEST_P(ReadOnlyKeyFile, IsNotFoundAndSaysWhy) {
  const ReadOnlyKey& c = GetParam();
  TempDir dir;
  const Bytes plain = RandomBytes(40000, 3), key = RandomBytes(20000, 4);
  WriteFile(dir / "F", plain);
  fs::create_directory(dir / "keys");
  WriteFile(dir / "keys" / "MIRELOK.KEY", key);
  bool mounted = false;
  if (std::string(c.how) == "mode") {
    fs::permissions(dir / "keys" / "MIRELOK.KEY", fs::perms(0444));
  } else {
    const std::string keys = (dir / "keys").string();
    const char* at = keys.c_str();
    mounted = mount(at, at, nullptr, MS_BIND, nullptr) == 0;
    if (!mounted) GTEST_SKIP() << "cannot bind-mount a folder here: " << std::strerror(errno);
    if (mount(nullptr, at, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      const int error = errno;
      umount(at);
      GTEST_SKIP() << "cannot make a bind mount read-only here: " << std::strerror(error);
    }
  }
  const auto r = RunMirelok(dir.path(), {"--mount=B:keys", "F", "/KEY:B", "/WIPEKEY"});
  if (mounted) umount((dir / "keys").c_str());
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.stderrText,
            "mirelok1: KEY IN B: NOT FOUND!\n"
            "mirelok1: the key file " +
                fs::canonical(dir / "keys").string() + "/MIRELOK.KEY is there but read-only (" +
                c.reason +
                "): the program opens its key for reading and writing, as on DOS, so that "
                "/WIPEKEY can overwrite it; make it writable, or copy it to a writable folder "
                "and name that with --mount=B:FOLDER\n");
  EXPECT_TRUE(ReadFile(dir / "F") == plain);
  EXPECT_TRUE(ReadFile(dir / "keys" / "MIRELOK.KEY") == key);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ReadOnlyKeyFile,
    ::testing::Values(ReadOnlyKey{"ByItsMode", "mode", "its mode lets no one write it"},
                      ReadOnlyKey{"OnAReadOnlyMount", "mount", "it is on a read-only file system"}),
    [](const auto& info) { return std::string(info.param.name); });

// A small file system of its own, mounted for the test and gone after it.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directory(at_);
    mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=512k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount(at_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(FullDisk, KeyDiskEndsInErrorAndKeepsWhatFitted) {
  TempDir dir;
  SmallDisk disk(dir / "floppy");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  EXPECT_EQ(RunFor(dir, {"--mount=B:floppy", "--clock=12:34:56.78", "/CREATEKEY", "/KEY:B"}),
            "ERROR CREATING KEY");
  const Bytes written = ReadFile(dir / "floppy" / "MIRELOK.KEY");
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), KeyFileBytes);
  const Bytes full = KeyBlocks(ClockSeed(12, 34, 56, 78), 64);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), full.begin()));
}

TEST(FullDisk, CryptInPlaceNeedsNoRoom) {
  TempDir dir;
  SmallDisk disk(dir / "floppy");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const Bytes plain = RandomBytes(3 * Block + 1000, 5);
  WriteFile(dir / "floppy" / "F", plain);
  {
    // Fill the rest of the disk.
    std::ofstream filler(dir / "floppy" / "FILLER", std::ios::binary);
    const std::string chunk(4096, 'x');
    while (filler.write(chunk.data(), chunk.size())) filler.flush();
  }
  struct statvfs vfs {};
  ASSERT_EQ(statvfs((dir / "floppy").c_str(), &vfs), 0);
  ASSERT_EQ(vfs.f_bavail, 0u) << "the disk is not full";
  EXPECT_EQ(RunFor(dir, {"--mount=B:floppy", "B:F", "/PASSWORD:X"}), "DONE!");
  EXPECT_TRUE(ReadFile(dir / "floppy" / "F") == CryptWithBlock(plain, PasswordKey("X")));
}

// Runs the binary with at most `files` open file descriptors.
int RunWithFileLimit(const TempDir& dir, int files, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    // Only standard input, output and error go with it, whatever the test
    // runner left open.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    const rlimit limit = {static_cast<rlim_t>(files), static_cast<rlim_t>(files)};
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<std::string> all = {"--display=headless"};
    all.insert(all.end(), args.begin(), args.end());
    testing::ExecMirelok(all);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// With standard input, output and error taking descriptors 0 to 2, a limit
// of 4 leaves one for the data file and none for its second handle; 5
// leaves none for the key file. The run ends with its message and writes
// nothing.
// (The screenshot at the final wait cannot be written either, so the
// message is not read here; the sweep covers the messages of failed opens.)
TEST(FileHandles, TooFewHandlesWriteNothing) {
#ifdef MIRELOK_SANITIZED
  // The sanitizer runtime opens files of its own when it first checks a
  // virtual call; with no descriptor left it reports a bad vptr.
  GTEST_SKIP() << "the sanitizer runtime needs file descriptors of its own";
#endif
  struct Case {
    int limit;
    std::vector<std::string> args;
    int code;  // FILE NOT FOUND! or KEY IN A: NOT FOUND!
  };
  for (const Case& c : {Case{4, {"F", "/PASSWORD:X"}, 4}, Case{4, {"F", "/KEY:A", "/WIPEKEY"}, 5},
                        Case{5, {"F", "/KEY:A", "/WIPEKEY"}, 5}}) {
    TempDir dir;
    const Bytes plain = RandomBytes(40000, 6), key = RandomBytes(20000, 7);
    WriteFile(dir / "F", plain);
    WriteFile(dir / "MIRELOK.KEY", key);
    EXPECT_EQ(RunWithFileLimit(dir, c.limit, c.args), c.code) << c.limit;
    EXPECT_TRUE(ReadFile(dir / "F") == plain) << c.limit;
    EXPECT_TRUE(ReadFile(dir / "MIRELOK.KEY") == key) << c.limit;
    // One handle more and the same run goes through.
    EXPECT_EQ(RunWithFileLimit(dir, c.limit + 2, c.args), 0) << c.limit;
    EXPECT_FALSE(ReadFile(dir / "F") == plain) << c.limit;
  }
}

// Runs the binary (with screenshots) under a file-size limit of `bytes`,
// as `ulimit -f` sets it; the exit code.
int RunWithSizeLimit(const TempDir& dir, std::uint64_t bytes,
                     const std::vector<std::string>& args) {
  RemoveScreenshots(dir.path());
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<std::string> all = {"--display=headless", "--screenshot=s%d.png"};
    all.insert(all.end(), args.begin(), args.end());
    testing::ExecMirelok(all);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A write past the file-size limit fails like a full disk instead of ending
// the process in the middle of a block: the block that crosses the limit is
// put back, and the run ends with its message.
TEST(SizeLimit, WriteBeyondItFailsAndTheRunEndsWithItsMessage) {
  const std::uint64_t limit = 5 * Block + 1000;
  {
    TempDir dir;
    const Bytes plain = RandomBytes(8 * Block + 123, 10);
    WriteFile(dir / "F", plain);
    EXPECT_EQ(RunWithSizeLimit(dir, limit, {"F", "/PASSWORD:X"}), 8);
    EXPECT_EQ(FinalMessage(dir.path()), "ERROR CRYPTING FILE");
    EXPECT_EQ(Judge(plain, CryptWithBlock(plain, PasswordKey("X")), ReadFile(dir / "F")),
              "blocks 5");
  }
  {
    TempDir dir;
    EXPECT_EQ(RunWithSizeLimit(dir, limit, {"--clock=01:02:03.04", "/CREATEKEY"}), 7);
    EXPECT_EQ(FinalMessage(dir.path()), "ERROR CREATING KEY");
    // Whatever is left of the key is the generator's output, never more.
    if (fs::exists(dir / "MIRELOK.KEY")) {
      const Bytes written = ReadFile(dir / "MIRELOK.KEY"),
                  full = KeyBlocks(ClockSeed(1, 2, 3, 4), 64);
      EXPECT_LE(written.size(), limit);
      EXPECT_TRUE(std::equal(written.begin(), written.end(), full.begin()));
    }
  }
}

}  // namespace
}  // namespace mirelok::faults
