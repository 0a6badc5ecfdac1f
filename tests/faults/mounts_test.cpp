// One file reached through two mounts: an overlay's merged folder and its
// upper folder, a bindfs (FUSE) mount and the folder beneath it, a file
// bind-mounted over a key's name. The file has two device numbers then, and
// is still never crypted with itself, never written by a trace, and a key
// mounted over its name is neither wiped nor created over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "fault_support.h"
#include "run.h"
#include "tools.h"

namespace mirelok::faults {
namespace {

using testing::ReadFile;
using testing::RunMirelok;
using testing::TempDir;
using testing::WriteFile;

// The folder `real` seen a second time at `view`, through an overlay (real
// its upper folder) or bindfs; unmounted afterwards.
class SecondView {
 public:
  SecondView(const TempDir& dir, const std::string& kind) : view_(dir / "view") {
    fs::create_directories(dir / "real");
    fs::create_directories(view_);
    if (geteuid() != 0) {
      why_ = "mounting needs root";
      return;
    }
    if (kind == "overlay") {
      fs::create_directories(dir / "lower");
      fs::create_directories(dir / "work");
      const std::string options = "lowerdir=" + (dir / "lower").string() +
                                  ",upperdir=" + (dir / "real").string() +
                                  ",workdir=" + (dir / "work").string();
      mounted_ = mount("overlay", view_.c_str(), "overlay", 0, options.c_str()) == 0;
      if (!mounted_) why_ = std::string("cannot mount an overlay here: ") + std::strerror(errno);
    } else {
      if (!testing::HaveTool("bindfs")) {
        why_ = "bindfs is not installed";
        return;
      }
      mounted_ = testing::Shell("bindfs " + testing::Quote((dir / "real").string()) + " " +
                                testing::Quote(view_.string()) + " 2>/dev/null")
                     .status == 0;
      if (!mounted_) why_ = "cannot mount bindfs here (no FUSE?)";
    }
  }
  ~SecondView() {
    if (mounted_) umount2(view_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path view_;
  bool mounted_ = false;
  std::string why_;
};

// A file and a second one of the same size, times and content (a copy such
// as `cp -p` makes) under another name. Their access time is ahead of every
// other time, so that a read leaves it where it is.
void WriteWithTwin(const fs::path& folder, const std::string& name, const std::string& twin,
                   const Bytes& bytes) {
  struct timespec times[2] = {};
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[1] = times[0];
  times[0].tv_sec += 3600;
  times[1].tv_sec -= 7200;
  for (const std::string& n : {name, twin}) {
    WriteFile(folder / n, bytes);
    utimensat(AT_FDCWD, (folder / n).c_str(), times, 0);
  }
}

std::pair<long, long> Accessed(const fs::path& p) {
  struct stat st = {};
  stat(p.c_str(), &st);
  return {st.st_atim.tv_sec, st.st_atim.tv_nsec};
}

class TwoMounts : public ::testing::TestWithParam<const char*> {};

// The key crypted with itself through the other mount is refused, either
// way round; a twin of the key, alike in all but being another file, is
// crypted with it (to zeros, as any file crypted with its own copy).
TEST_P(TwoMounts, KeyIsNeverCryptedWithItself) {
  TempDir dir;
  SecondView view(dir, GetParam());
  if (!view.mounted()) GTEST_SKIP() << view.why();
  const Bytes key = RandomBytes(40000, 41);
  WriteWithTwin(dir / "real", "MIRELOK.KEY", "TWIN", key);
  auto run = [&dir](const std::string& data, const std::string& drive) {
    RemoveScreenshots(dir.path());
    const auto r = RunMirelok(dir.path(), {"--exit-codes", "--screenshot=s%d.png", "--mount=B:real",
                                           "--mount=V:view", data, "/KEY:" + drive});
    EXPECT_EQ(r.exitCode, ExitCodeFor(FinalMessage(dir.path()))) << r.stderrText;
    return FinalMessage(dir.path());
  };
  const fs::path real = dir / "real" / "MIRELOK.KEY", twin = dir / "real" / "TWIN";
  const auto accessed = Accessed(real);
  EXPECT_EQ(run("V:MIRELOK.KEY", "B"), "FILE IS THE KEY!");
  EXPECT_EQ(run("B:MIRELOK.KEY", "V"), "FILE IS THE KEY!");
  EXPECT_TRUE(ReadFile(real) == key);
  // The time set to tell them apart is put back.
  EXPECT_EQ(Accessed(real), accessed);
  for (const char* drive : {"B", "V"}) {
    WriteWithTwin(dir / "real", "MIRELOK.KEY", "TWIN", key);
    const auto keyAccessed = Accessed(real);
    EXPECT_EQ(run(std::string(drive[0] == 'B' ? "V" : "B") + ":TWIN", drive), "DONE!");
    EXPECT_TRUE(ReadFile(twin) == Bytes(key.size(), 0)) << drive;
    EXPECT_TRUE(ReadFile(real) == key) << drive;
    EXPECT_EQ(Accessed(real), keyAccessed) << drive;
  }
}

// A trace that names the data file through the other mount is refused before
// anything is written (it would cut the file, and then grow it as it crypts);
// a screenshot there is left out.
TEST_P(TwoMounts, HostOutputsNeverWriteTheDataFile) {
  TempDir dir;
  SecondView view(dir, GetParam());
  if (!view.mounted()) GTEST_SKIP() << view.why();
  const Bytes plain = RandomBytes(40000, 42);
  WriteFile(dir / "real" / "F", plain);
  const auto r = testing::RunRaw(
      dir.path(), {"--display=headless", "--trace=view/F", "--mount=B:real", "B:F", "/PASSWORD:X"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.stderrText.find("--trace: view/F is a file the program works on"), std::string::npos)
      << r.stderrText;
  EXPECT_TRUE(ReadFile(dir / "real" / "F") == plain);
  // A screenshot there, taken once the file is crypted, is left out.
  const auto s =
      RunMirelok(dir.path(), {"--screenshot=view/F", "--mount=B:real", "B:F", "/PASSWORD:X"});
  EXPECT_NE(s.stderrText.find("cannot write the screenshot view/F"), std::string::npos)
      << s.stderrText;
  EXPECT_TRUE(ReadFile(dir / "real" / "F") == CryptWithBlock(plain, PasswordKey("X")));
}

INSTANTIATE_TEST_SUITE_P(Mounts, TwoMounts, ::testing::Values("overlay", "bindfs"),
                         [](const auto& info) { return std::string(info.param); });

// A file bind-mounted over a key's name is another file than the folder's
// own, as a link is: read as a key, never wiped or created over.
TEST(BindMountedKey, NeitherWipedNorCreatedOver) {
  TempDir dir;
  fs::create_directory(dir / "drive");
  const Bytes plain = RandomBytes(40000, 43), victim = RandomBytes(20000, 44);
  WriteFile(dir / "drive" / "F", plain);
  WriteFile(dir / "victim.txt", victim);
  WriteFile(dir / "drive" / "MIRELOK.KEY", {});
  const fs::path key = dir / "drive" / "MIRELOK.KEY";
  if (geteuid() != 0 ||
      mount((dir / "victim.txt").c_str(), key.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file here";
  }
  auto run = [&dir](const std::vector<std::string>& args) {
    RemoveScreenshots(dir.path());
    std::vector<std::string> full = {"--screenshot=s%d.png", "--mount=B:drive"};
    full.insert(full.end(), args.begin(), args.end());
    RunMirelok(dir.path(), full);
    return FinalMessage(dir.path());
  };
  EXPECT_EQ(run({"B:F", "/KEY:B", "/WIPEKEY"}), "ERROR WIPING KEY");
  EXPECT_TRUE(ReadFile(dir / "victim.txt") == victim);
  EXPECT_EQ(run({"/CREATEKEY", "/KEY:B"}), "ERROR CREATING KEY");
  EXPECT_TRUE(ReadFile(dir / "victim.txt") == victim);
  // Read through, it is a key: the crypt above used it, and this one undoes it.
  EXPECT_EQ(run({"B:F", "/KEY:B"}), "DONE!");
  EXPECT_TRUE(ReadFile(dir / "drive" / "F") == plain);
  umount2(key.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace mirelok::faults
