// Full file systems of every kind, mounted for the test: one that rewrites
// a block in place (ext4, tmpfs) and ones that copy it (btrfs, XFS with a
// reflinked copy). Whatever the disk takes, no block is left torn, and the
// message says what the file holds. A break request that arrives while a
// block is only partly written waits until the block is put back.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// A file system of its own, mounted at `at` for the test and gone after it.
class Disk {
 public:
  Disk(const TempDir& dir, const std::string& kind) : at_(dir / "disk") {
    fs::create_directory(at_);
    if (geteuid() != 0) {
      why_ = "mounting needs root";
      return;
    }
    if (kind == "tmpfs") {
      mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=24m") == 0;
      if (!mounted_) why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    const fs::path image = dir / "disk.img";
    const std::string make = kind == "btrfs" ? "mkfs.btrfs -q --mixed"
                             : kind == "xfs" ? "mkfs.xfs -q -m reflink=1"
                                             : "mkfs.ext4 -q -b 4096";
    const char* size = kind == "xfs" ? "320M" : "64M";
    const std::string command = "truncate -s " + std::string(size) + " '" + image.string() +
                                "' && " + make + " '" + image.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      why_ = "cannot make a " + kind + " file system here (" + make.substr(0, make.find(' ')) +
             " missing or failing)";
      return;
    }
    image_ = image;
    mounted_ = MountImage();
    if (!mounted_) why_ = "cannot loop-mount a " + kind + " file system here (no loop device?)";
  }
  ~Disk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // The image unmounted and mounted afresh, so that what is read from it
  // next comes from the disk and not from the page cache of the run (a
  // tmpfs has no disk behind it: what it holds is all there is).
  bool Remount() {
    if (image_.empty()) return true;
    if (umount2(at_.c_str(), 0) != 0) return false;
    mounted_ = MountImage();
    return mounted_;
  }
  const std::string& why() const { return why_; }
  const fs::path& path() const { return at_; }

  // Fills the disk until about `left` bytes are free.
  void FillLeaving(std::uint64_t left) const {
    sync();
    struct statvfs vfs {};
    if (statvfs(at_.c_str(), &vfs) != 0) return;
    const std::uint64_t free = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
    std::uint64_t fill = free > left ? free - left : 0;
    std::ofstream filler(at_ / "FILLER", std::ios::binary);
    const std::string chunk(4096, 'x');
    for (; fill >= chunk.size() && filler.write(chunk.data(), chunk.size()); fill -= chunk.size()) {
    }
    if (fill > 0) filler.write(chunk.data(), static_cast<std::streamsize>(fill));
    filler.close();
    sync();
  }

 private:
  bool MountImage() const {
    const std::string loop =
        "mount -o loop '" + image_.string() + "' '" + at_.string() + "' 2>/dev/null";
    return std::system(loop.c_str()) == 0;
  }
  fs::path at_, image_;
  bool mounted_ = false;
  std::string why_;
};

struct FullCase {
  const char* name;
  const char* kind;
  bool sparse;  // the data file has holes, which need room when written
};

class FullFileSystem : public ::testing::TestWithParam<FullCase> {};

// A 16 MiB file crypted with a little more than 2 MiB free, at a few levels
// (where a write is taken in part depends on how full the disk is). Rewriting
// in place needs no room and goes through; a copying file system, or holes,
// need room, and the run stops at a block boundary with ERROR CRYPTING FILE.
TEST_P(FullFileSystem, NoBlockIsTorn) {
  const FullCase& c = GetParam();
  const std::string kind = c.kind;
  TempDir dir;
  Disk disk(dir, c.kind);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::size_t size = 16u << 20;
  const fs::path data = disk.path() / "F";
  Bytes plain = RandomBytes(size, 40);
  if (c.sparse) {
    // Data in every fourth block, holes in between.
    for (std::size_t at = 0; at < size; at += Block) {
      if ((at / Block) % 4 != 0) std::fill_n(plain.begin() + at, Block, 0);
    }
  }
  const Bytes crypted = CryptWithBlock(plain, PasswordKey("X"));
  for (const std::uint64_t left : {2048u << 10, 2100u << 10, 2616u << 10}) {
    fs::remove(disk.path() / "FILLER");
    fs::remove(disk.path() / "COPY");
    fs::remove(data);
    sync();
    if (c.sparse) {
      std::FILE* f = std::fopen(data.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(ftruncate(fileno(f), size), 0);
      for (std::size_t at = 0; at < size; at += 4 * Block) {
        ASSERT_EQ(pwrite(fileno(f), plain.data() + at, Block, at), static_cast<ssize_t>(Block));
      }
      std::fclose(f);
    } else {
      WriteFile(data, plain);
    }
    if (kind == "xfs") {
      // A copy that shares the file's blocks: rewriting them takes new ones.
      ASSERT_EQ(std::system(("cp --reflink=always '" + data.string() + "' '" +
                             (disk.path() / "COPY").string() + "'")
                                .c_str()),
                0);
    }
    disk.FillLeaving(left);
    RemoveScreenshots(dir.path());
    const auto r = RunMirelok(
        dir.path(), {"--screenshot=s%d.png", "--mount=B:disk", "--turbo", "B:F", "/PASSWORD:X"});
    const std::string message = FinalMessage(dir.path());
    EXPECT_EQ(r.exitCode, ExitCodeFor(message)) << message;
    ASSERT_TRUE(disk.Remount()) << "cannot mount the image again";
    const Bytes after = ReadFile(data);
    const std::string judgement = Judge(plain, crypted, after);
    SCOPED_TRACE(std::to_string(left >> 10) + " KiB free: " + judgement + ", " + message + ", " +
                 r.stderrText);
    EXPECT_EQ(judgement.rfind("torn", 0), std::string::npos);
    EXPECT_EQ(message, judgement == "crypted" ? "DONE!" : "ERROR CRYPTING FILE");
    if (message == "ERROR CRYPTING FILE") {
      // The write that found the disk full changed nothing, and no flush
      // failed: the line names no bytes in an unknown state, and the disk
      // holds what it says.
      const StopReport report = ParseStopReport(r.stderrText);
      EXPECT_EQ(CheckStopReport(report, plain, crypted, after), "");
      EXPECT_EQ(report.unknownTo, report.crypted);
    }
    if ((kind == "ext4" || kind == "tmpfs") && !c.sparse) {
      EXPECT_EQ(message, "DONE!");
    }
    if (kind == "btrfs" || kind == "xfs") {
      EXPECT_EQ(message, "ERROR CRYPTING FILE");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, FullFileSystem,
    ::testing::Values(FullCase{"ext4", "ext4", false}, FullCase{"ext4Sparse", "ext4", true},
                      FullCase{"tmpfs", "tmpfs", false}, FullCase{"tmpfsSparse", "tmpfs", true},
                      FullCase{"btrfs", "btrfs", false}, FullCase{"btrfsSparse", "btrfs", true},
                      FullCase{"xfsReflinked", "xfs", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A new key over an old one where the disk holds only one: written in place
// as before, since there is no room for a second.
TEST(FullDisk, KeyOverTheOnlyKeyAFloppyHolds) {
  TempDir dir;
  fs::create_directory(dir / "floppy");
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs as the floppy needs root";
  if (mount("tmpfs", (dir / "floppy").c_str(), "tmpfs", 0, "size=1440k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  WriteFile(dir / "floppy" / "MIRELOK.KEY", RandomBytes(KeyFileBytes, 41));
  RemoveScreenshots(dir.path());
  const auto r = RunMirelok(dir.path(), {"--screenshot=s%d.png", "--mount=B:floppy",
                                         "--clock=10:20:30.40", "/CREATEKEY", "/KEY:B"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(FinalMessage(dir.path()), "DONE!");
  EXPECT_TRUE(ReadFile(dir / "floppy" / "MIRELOK.KEY") == KeyBlocks(ClockSeed(10, 20, 30, 40), 64));
  umount2((dir / "floppy").c_str(), MNT_DETACH);
}

// A break that arrives while the disk takes only part of a block: the block
// is put back first, and the run then ends with 255 and a plain file.
TEST(FullDisk, BreakWaitsForThePutBack) {
  TempDir dir;
  Disk disk(dir, "tmpfs");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path data = disk.path() / "F";
  {
    std::FILE* f = std::fopen(data.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), 4 * Block), 0);  // all holes
    std::fclose(f);
  }
  disk.FillLeaving(8192);
  // Operations: the two opens, the end test, the read, then the write.
  const auto r = RunMirelok(dir.path(), {"--mount=B:disk", "--fail=5:break", "B:F", "/PASSWORD:X"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_TRUE(Fired(r.trace, 5));
  EXPECT_TRUE(ReadFile(data) == Bytes(4 * Block, 0));
}

}  // namespace
}  // namespace mirelok::faults
