// A disk that fails while the crypted blocks are written back: an ext4 image
// whose blocks are shared, through `cp --reflink=always`, with a copy on an
// XFS that is nearly full, loop-mounted. Rewriting a block of it needs a new
// XFS block when the loop device writes it back, and there is none, as on a
// thin-provisioned disk that runs out or a USB stick pulled mid-run. The run
// must stop with ERROR CRYPTING FILE and say on standard error which bytes
// are crypted and which as they were, and the disk must hold just that.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "fault_support.h"
#include "run.h"
#include "tools.h"

namespace mirelok::faults {
namespace {

using testing::ReadFile;
using testing::RunMirelok;
using testing::TempDir;
using testing::WriteFile;

constexpr std::size_t DataBytes = 64u << 20;

// The XFS image mounted at `xfs`, and in it the reflinked copy of an ext4
// image that holds the data file F, mounted at `ext4`.
class ReflinkedDisk {
 public:
  ReflinkedDisk(const TempDir& dir, const Bytes& data)
      : xfs_(dir / "xfs"), ext4_(dir / "ext4"), copy_(xfs_ / "copy.img") {
    if (geteuid() != 0) {
      why_ = "loop mounts need root";
      return;
    }
    fs::create_directory(xfs_);
    fs::create_directory(ext4_);
    const std::string xfsImage = (dir / "xfs.img").string();
    const std::string original = (xfs_ / "original.img").string();
    if (!Run("truncate -s 320M '" + xfsImage + "' && mkfs.xfs -q -m reflink=1 '" + xfsImage +
             "' && mount -o loop '" + xfsImage + "' '" + xfs_.string() + "'")) {
      why_ = "cannot make or loop-mount an XFS with reflinks here";
      return;
    }
    xfsMounted_ = true;
    if (!Run("truncate -s 96M '" + original + "' && mkfs.ext4 -q -b 4096 '" + original +
             "' && mount -o loop '" + original + "' '" + ext4_.string() + "'")) {
      why_ = "cannot make or loop-mount an ext4 image on the XFS";
      return;
    }
    WriteFile(ext4_ / "F", data);
    const bool copied = umount(ext4_.c_str()) == 0 &&
                        Run("cp --reflink=always '" + original + "' '" + copy_.string() + "'");
    if (!copied) {
      why_ = "cannot reflink the ext4 image";
      return;
    }
    ready_ = true;
  }
  ~ReflinkedDisk() {
    if (ext4Mounted_) umount2(ext4_.c_str(), MNT_DETACH);
    if (xfsMounted_) umount2(xfs_.c_str(), MNT_DETACH);
  }
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const fs::path& ext4() const { return ext4_; }

  // Fills the XFS until about `left` bytes are free, then mounts the copy.
  bool FillAndMount(std::uint64_t left) {
    sync();
    struct statvfs vfs {};
    if (statvfs(xfs_.c_str(), &vfs) != 0) return false;
    const std::uint64_t free = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
    std::ofstream filler(xfs_ / "FILLER", std::ios::binary);
    const std::string chunk(1 << 16, 'x');
    for (std::uint64_t fill = free > left ? free - left : 0; fill > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(fill, chunk.size()));
      if (!filler.write(chunk.data(), static_cast<std::streamsize>(n))) break;
      fill -= n;
    }
    filler.close();
    sync();
    ext4Mounted_ = Run("mount -o loop '" + copy_.string() + "' '" + ext4_.string() + "'");
    return ext4Mounted_;
  }

  // The data file as the disk holds it: the copy mounted afresh, read-only
  // and without replaying its journal, so that nothing of the page cache of
  // the run is read back.
  Bytes DataOnDisk() {
    if (!ext4Mounted_ || umount2(ext4_.c_str(), 0) != 0) return {};
    ext4Mounted_ = Run("mount -o loop,ro,noload '" + copy_.string() + "' '" + ext4_.string() + "'");
    return ext4Mounted_ ? ReadFile(ext4_ / "F") : Bytes{};
  }

 private:
  static bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  fs::path xfs_, ext4_, copy_;
  bool xfsMounted_ = false, ext4Mounted_ = false, ready_ = false;
  std::string why_;
};

struct FailingCase {
  const char* name;
  std::uint64_t leftKiB;  // free on the XFS: where in the file the room runs out
  bool keyFile;
};

class FailingWriteBack : public ::testing::TestWithParam<FailingCase> {};

TEST_P(FailingWriteBack, TheReportSaysWhatTheDiskHolds) {
  const FailingCase& c = GetParam();
  for (const char* tool : {"mkfs.xfs", "mkfs.ext4"}) {
    if (!testing::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir dir;
  const Bytes plain = RandomBytes(DataBytes, 60);
  const Bytes key = RandomBytes(KeyFileBytes, 61);
  ReflinkedDisk disk(dir, plain);
  if (!disk.ready()) GTEST_SKIP() << disk.why();
  ASSERT_TRUE(disk.FillAndMount(c.leftKiB << 10)) << "cannot mount the reflinked copy";
  std::vector<std::string> args = {"--exit-codes", "--mount=B:ext4", "B:F"};
  if (c.keyFile) {
    WriteFile(dir / "MIRELOK.KEY", key);
    args.push_back("/KEY:A");
  } else {
    args.push_back("/PASSWORD:X");
  }
  const auto r = RunMirelok(dir.path(), args);
  const Bytes crypted =
      c.keyFile ? CryptWithKeyFile(plain, key) : CryptWithBlock(plain, PasswordKey("X"));
  const Bytes after = disk.DataOnDisk();
  ASSERT_EQ(after.size(), plain.size()) << "cannot read the file back";
  EXPECT_EQ(r.exitCode, 8) << r.stderrText;
  const StopReport report = ParseStopReport(r.stderrText);
  ASSERT_TRUE(report.found) << r.stderrText;
  EXPECT_EQ(CheckStopReport(report, plain, crypted, after), "") << r.stderrText;
  // The room runs out within the first 16 MiB: the run stops well before
  // the end of the file instead of going on over a disk that fails.
  EXPECT_LT(report.unknownTo, report.size) << r.stderrText;
}

INSTANTIATE_TEST_SUITE_P(ReflinkedExt4, FailingWriteBack,
                         ::testing::Values(FailingCase{"NoRoomAtAll", 512, false},
                                           FailingCase{"RoomForAFewMiB", 6 << 10, false},
                                           FailingCase{"RoomForAQuarter", 12 << 10, false},
                                           FailingCase{"KeyFileRoomForAFewMiB", 6 << 10, true}),
                         testing::CaseName());

}  // namespace
}  // namespace mirelok::faults
