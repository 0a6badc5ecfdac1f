// Disk images as drives, through the real binary: FAT12 floppies, FAT16
// and FAT32 images and a partitioned hard disk made with mkfs.fat, sfdisk
// and mtools. Every image a run wrote must pass fsck.fat -n, and its files
// are read back with mtype.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk_images.h"

namespace mirelok::testing {
namespace {

namespace fs = std::filesystem;
using faults::ClockSeed;
using faults::CryptWithBlock;
using faults::CryptWithKeyFile;
using faults::KeyBlocks;
using faults::KeyFileBytes;
using faults::PasswordKey;
using faults::RandomBytes;

const Kind Kinds[] = {
    {"floppy12", "12", 1440, 0, ""},
    {"image16", "16", 16384, 0, ""},
    {"image32", "32", 40000, 0, ""},
    // The FAT partition behind one that holds none: the first FAT one is
    // taken by default, and named by its number.
    {"disk16", "16", 16384, 4096, ""},
    {"disk32partition2", "32", 40000, 4096, ",partition=2"},
};

// The whole life of a key disk and its files on every kind of image: the
// key made on it, a file beside it crypted with it, a file in a folder
// crypted with a password (named in lower case), the first crypted back
// with the key wiped after it.
TEST(ImageDrives, KeyMadeFilesCryptedAndKeyWipedOnEveryKind) {
  SKIP_WITHOUT_IMAGE_TOOLS();
  for (const Kind& k : Kinds) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const Disk d = MakeDisk(dir, k);
    const std::string mount = "B:" + d.image.filename().string() + k.suffix;
    const Bytes letter = RandomBytes(40000, 1), report = RandomBytes(70001, 2);
    d.Put(dir, "LETTER.TXT", letter);
    ASSERT_EQ(Shell("mmd -i " + Quote(d.mtools) + " ::DOCS").status, 0);
    d.Put(dir, "DOCS/REPORT.TXT", report);

    RunResult r = RunOn(dir, mount, {"/CREATEKEY", "/KEY:B"}, {"--clock=07:08:09.10"});
    ASSERT_EQ(PrintedFinalMessage(r), "DONE!") << r.stderrText;
    EXPECT_EQ(d.Check(), "");
    const Bytes key = KeyBlocks(ClockSeed(7, 8, 9, 10), 64);
    ASSERT_TRUE(d.Type("MIRELOK.KEY") == key);

    r = RunOn(dir, mount, {"B:LETTER.TXT", "/KEY:B"});
    ASSERT_EQ(PrintedFinalMessage(r), "DONE!") << r.stderrText;
    EXPECT_TRUE(d.Type("LETTER.TXT") == CryptWithKeyFile(letter, key));
    EXPECT_EQ(d.Check(), "");

    r = RunOn(dir, mount, {"b:docs\\report.txt", "/PASSWORD:Moon"});
    ASSERT_EQ(PrintedFinalMessage(r), "DONE!") << r.stderrText;
    EXPECT_TRUE(d.Type("DOCS/REPORT.TXT") == CryptWithBlock(report, PasswordKey("Moon")));
    EXPECT_EQ(d.Check(), "");

    r = RunOn(dir, mount, {"B:LETTER.TXT", "/KEY:B", "/WIPEKEY"});
    ASSERT_EQ(PrintedFinalMessage(r), "DONE!") << r.stderrText;
    EXPECT_TRUE(d.Type("LETTER.TXT") == letter);
    EXPECT_TRUE(d.Type("MIRELOK.KEY") == Bytes(KeyFileBytes, 0));
    EXPECT_EQ(d.Check(), "");
  }
}

// /CREATEKEY over a key of another size: where the floppy has room for a
// second key the new one is written beside the old and takes its place,
// else the old key's clusters are reused, lengthened or cut; either way
// the clusters in use are the other files' and 1 MiB's, and a wipe of a
// short key lengthens it to 1 MiB.
TEST(ImageDrives, ANewKeyOverAnOldOneOfAnotherSizeLeavesTheChainsRight) {
  SKIP_WITHOUT_IMAGE_TOOLS();
  struct Case {
    std::size_t oldKey;
    int kib;             // the floppy's size
    std::size_t filler;  // a file that leaves less than 1 MiB free beside the key
  };
  const Case cases[] = {
      {3000, 2880, 0}, {1536 * 1024, 2880, 0}, {3000, 1440, 300 * 1024}, {1300 * 1024, 1440, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.oldKey) + " " + std::to_string(c.kib));
    TempDir dir;
    const Kind floppy = {"floppy", "12", c.kib, 0, ""};
    const Disk d = MakeDisk(dir, floppy);
    if (c.filler != 0) d.Put(dir, "FILLER.BIN", RandomBytes(c.filler, 3));
    d.Put(dir, "MIRELOK.KEY", RandomBytes(c.oldKey, 4));
    const int clusterBytes = c.kib == 2880 ? 1024 : 512;
    const long before = d.Used();
    const long oldClusters = static_cast<long>((c.oldKey + clusterBytes - 1) / clusterBytes);
    const RunResult r = RunOn(dir, "A:DISK.IMG", {"/CREATEKEY"}, {"--clock=00:00:01.00"});
    ASSERT_EQ(PrintedFinalMessage(r), "DONE!") << r.stderrText;
    EXPECT_EQ(d.Check(), "");
    EXPECT_TRUE(d.Type("MIRELOK.KEY") == KeyBlocks(ClockSeed(0, 0, 1, 0), 64));
    EXPECT_EQ(d.Used(), before - oldClusters + (1 << 20) / clusterBytes);
  }
  // Wiping a short key writes 1 MiB of zeros from its start.
  TempDir dir;
  const Disk d = MakeDisk(dir, Kinds[0]);
  d.Put(dir, "MIRELOK.KEY", RandomBytes(5000, 5));
  d.Put(dir, "EMPTY.TXT", {});
  const RunResult r = RunOn(dir, "A:DISK.IMG", {"A:EMPTY.TXT", "/KEY:A", "/WIPEKEY"});
  ASSERT_EQ(PrintedFinalMessage(r), "DONE!") << r.stderrText;
  EXPECT_TRUE(d.Type("MIRELOK.KEY") == Bytes(KeyFileBytes, 0));
  EXPECT_EQ(d.Check(), "");
}

// What fails on an image fails as it does on a folder, and leaves the
// image as it was.
TEST(ImageDrives, FailuresLeaveTheImageAsItWas) {
  SKIP_WITHOUT_IMAGE_TOOLS();
  struct Case {
    const char* name;
    std::vector<std::string> dos;
    const char* message;
    bool full = false;      // the floppy holds a file that leaves no room for a key
    bool readOnly = false;  // the image's mode lets no one write it
  };
  const Case cases[] = {
      {"full", {"/CREATEKEY"}, "ERROR CREATING KEY", true},
      {"fileIsTheKey", {"A:MIRELOK.KEY", "/KEY:A"}, "FILE IS THE KEY!"},
      {"missingFile", {"A:NONE.TXT", "/PASSWORD:x"}, "FILE NOT FOUND!"},
      {"missingFolder", {"A:NONE\\F.TXT", "/PASSWORD:x"}, "FILE NOT FOUND!"},
      {"aFolder", {"A:DOCS", "/PASSWORD:x"}, "FILE NOT FOUND!"},
      {"missingKey", {"A:F.TXT", "/KEY:C"}, "KEY IN C: NOT FOUND!"},
      {"readOnlyKey", {"C:G.TXT", "/KEY:A"}, "KEY IN A: NOT FOUND!", false, true},
      {"readOnlyCreate", {"/CREATEKEY"}, "ERROR CREATING KEY", false, true},
  };
  // What a read-only file gives on a folder drive.
  TempDir folder;
  WriteFile(folder / "F.TXT", RandomBytes(100, 9));
  chmod((folder / "F.TXT").c_str(), 0444);
  const std::string readOnlyFile =
      PrintedFinalMessage(RunMirelok(folder.path(), {"--", "F.TXT", "/PASSWORD:x"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Disk d = MakeDisk(dir, Kinds[0]);
    d.Put(dir, "F.TXT", RandomBytes(20000, 6));
    d.Put(dir, "MIRELOK.KEY", RandomBytes(KeyFileBytes, 7));
    ASSERT_EQ(Shell("mmd -i " + Quote(d.mtools) + " ::DOCS").status, 0);
    if (c.full) {
      // A short key, and too little room for a 1 MiB one even in its place.
      d.Put(dir, "MIRELOK.KEY", RandomBytes(3000, 7));
      d.Put(dir, "FILLER.BIN", RandomBytes(1000 * 1024, 8));
    }
    if (c.readOnly) chmod(d.image.c_str(), 0444);
    const Bytes before = ReadFile(d.image);
    // Drive C: a floppy without a key, with a file to crypt.
    const Disk other = MakeDisk(dir, Kinds[0], "OTHER.IMG");
    other.Put(dir, "G.TXT", RandomBytes(100, 10));
    const RunResult r = RunOn(dir, "A:DISK.IMG", c.dos, {"--mount=C:OTHER.IMG"});
    EXPECT_EQ(PrintedFinalMessage(r), c.message) << r.stderrText;
    EXPECT_TRUE(ReadFile(d.image) == before);
    if (c.readOnly && std::string(c.name) == "readOnlyKey") {
      EXPECT_NE(r.stderrText.find("DISK.IMG::\\MIRELOK.KEY is there but read-only"),
                std::string::npos)
          << r.stderrText;
    }
  }
  // The data file on a read-only image: the message of a read-only file.
  TempDir dir;
  const Disk d = MakeDisk(dir, Kinds[0]);
  d.Put(dir, "F.TXT", RandomBytes(100, 9));
  chmod(d.image.c_str(), 0444);
  EXPECT_EQ(PrintedFinalMessage(RunOn(dir, "A:DISK.IMG", {"A:F.TXT", "/PASSWORD:x"})),
            readOnlyFile);
}

// Images that are no drive are refused when mounted, each with its reason.
TEST(ImageDrives, ImagesThatAreNoDriveAreRefusedWithTheirReason) {
  SKIP_WITHOUT_IMAGE_TOOLS();
  TempDir dir;
  // A DOS 1.x single-sided floppy: no parameter block, media byte FE.
  Bytes old(160 * 1024, 0xF6);
  old[512] = 0xFE;
  old[513] = old[514] = 0xFF;
  WriteFile(dir / "DOS1.IMG", old);
  WriteFile(dir / "NOISE.BIN", RandomBytes(50000, 1));
  MakeDisk(dir, Kinds[3], "HD.IMG");
  const std::pair<std::string, std::string> cases[] = {
      {"A:DOS1.IMG", "DOS 1.x floppy without a BIOS parameter block"},
      {"A:NOISE.BIN", "neither a folder nor a disk image with a FAT12, FAT16 or FAT32"},
      {"A:HD.IMG,partition=1", "has no FAT partition 1"},
      {"A:HD.IMG,partition=x", "expected partition=N"},
      {"A:MISSING.IMG", "is not a folder nor a disk image file"},
  };
  for (const auto& [mount, reason] : cases) {
    SCOPED_TRACE(mount);
    const RunResult r = RunOn(dir, mount, {"A:F.TXT", "/PASSWORD:x"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.stderrText.find(reason), std::string::npos) << r.stderrText;
  }
}

// The image is locked as a file being crypted is: another program holding
// it (the recovery tool reading it holds a shared lock) keeps a run from
// writing it, not from reading its key.
TEST(ImageDrives, AnImageHeldByAnotherProgramIsNotWritten) {
  SKIP_WITHOUT_IMAGE_TOOLS();
  TempDir dir;
  const Disk d = MakeDisk(dir, Kinds[0]);
  const Bytes plain = RandomBytes(30000, 3);
  d.Put(dir, "F.TXT", plain);
  d.Put(dir, "MIRELOK.KEY", RandomBytes(KeyFileBytes, 4));
  fs::create_directories(dir / "C");
  WriteFile(dir / "C" / "G.TXT", plain);
  const int held = open(d.image.c_str(), O_RDONLY);
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
  const Bytes before = ReadFile(d.image);
  const RunResult crypt = RunOn(dir, "A:DISK.IMG", {"A:F.TXT", "/PASSWORD:x"});
  EXPECT_NE(PrintedFinalMessage(crypt), "DONE!");
  EXPECT_TRUE(ReadFile(d.image) == before);
  const RunResult key = RunOn(dir, "A:DISK.IMG", {"C:G.TXT", "/KEY:A"}, {"--mount=C:C"});
  EXPECT_EQ(PrintedFinalMessage(key), "DONE!") << key.stderrText;
  close(held);
}

// One image on two drives: one lock, one file for each entry.
TEST(ImageDrives, OneImageOnTwoDrivesIsOneDisk) {
  SKIP_WITHOUT_IMAGE_TOOLS();
  TempDir dir;
  const Disk d = MakeDisk(dir, Kinds[0]);
  const Bytes plain = RandomBytes(20000, 5), key = RandomBytes(KeyFileBytes, 6);
  d.Put(dir, "F.TXT", plain);
  d.Put(dir, "MIRELOK.KEY", key);
  const std::vector<std::string> both = {"--mount=B:DISK.IMG"};
  RunResult r = RunOn(dir, "A:DISK.IMG", {"A:F.TXT", "/KEY:B"}, both);
  EXPECT_EQ(PrintedFinalMessage(r), "DONE!") << r.stderrText;
  EXPECT_TRUE(d.Type("F.TXT") == CryptWithKeyFile(plain, key));
  r = RunOn(dir, "A:DISK.IMG", {"A:MIRELOK.KEY", "/KEY:B"}, both);
  EXPECT_EQ(PrintedFinalMessage(r), "FILE IS THE KEY!") << r.stderrText;
  EXPECT_EQ(d.Check(), "");
}

// A fault at each file operation of a crypt and of a key's creation: the
// image stays consistent, a crypt that stops names the bytes of the file
// it got through, and a key that was not made leaves the old one whole.
TEST(ImageDrives, AFaultAtAnyOperationLeavesAConsistentImage) {
  SKIP_WITHOUT_IMAGE_TOOLS();
  const Bytes plain = RandomBytes(3 * 16384 + 100, 11);
  const Bytes crypted = CryptWithBlock(plain, PasswordKey("X"));
  const Bytes oldKey = RandomBytes(20000, 12);
  const Bytes newKey = KeyBlocks(ClockSeed(1, 2, 3, 4), 64);
  TempDir dir;
  const Disk d = MakeDisk(dir, Kinds[0]);
  d.Put(dir, "F.TXT", plain);
  d.Put(dir, "MIRELOK.KEY", oldKey);
  const Bytes image = ReadFile(d.image);
  int stops = 0;
  for (const char* kind : {"io", "full", "short"}) {
    for (int n = 1; n <= 24; ++n) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(n));
      WriteFile(d.image, image);
      const std::string fail = "--fail=" + std::to_string(n) + ":" + kind;
      RunResult r = RunOn(dir, "A:DISK.IMG", {"A:F.TXT", "/PASSWORD:X"}, {fail});
      EXPECT_EQ(d.Check(), "");
      const Bytes after = d.Type("F.TXT");
      if (PrintedFinalMessage(r) == "ERROR CRYPTING FILE") {
        ++stops;
        const faults::StopReport report = faults::ParseStopReport(r.stderrText);
        ASSERT_TRUE(report.found) << r.stderrText;
        EXPECT_EQ(report.size, plain.size());
        EXPECT_EQ(faults::CheckStopReport(report, plain, crypted, after), "") << r.stderrText;
      } else if (PrintedFinalMessage(r) == "DONE!") {
        EXPECT_TRUE(after == crypted);
      } else {
        EXPECT_TRUE(after == plain) << PrintedFinalMessage(r);
      }

      WriteFile(d.image, image);
      r = RunOn(dir, "A:DISK.IMG", {"/CREATEKEY"}, {fail, "--clock=01:02:03.04"});
      EXPECT_EQ(d.Check(), "");
      const Bytes key = d.Type("MIRELOK.KEY");
      if (PrintedFinalMessage(r) == "DONE!") {
        EXPECT_TRUE(key == newKey);
      } else {
        EXPECT_EQ(PrintedFinalMessage(r), "ERROR CREATING KEY");
        EXPECT_TRUE(key == oldKey);
      }
    }
  }
  EXPECT_GT(stops, 0);
  // A break in the middle: the bytes named are the file's, the image whole.
  WriteFile(d.image, image);
  const RunResult broken = RunOn(dir, "A:DISK.IMG", {"A:F.TXT", "/PASSWORD:X"}, {"--fail=9:break"});
  EXPECT_EQ(broken.exitCode, 255);
  EXPECT_NE(broken.stderrText.find(" of " + std::to_string(plain.size())), std::string::npos)
      << broken.stderrText;
  EXPECT_NE(broken.stderrText.find("out of the disk image"), std::string::npos)
      << broken.stderrText;
  EXPECT_EQ(d.Check(), "");
  // The image taken from its folder while a file in it is crypted.
  WriteFile(d.image, image);
  const RunResult gone = RunOn(dir, "A:DISK.IMG", {"A:F.TXT", "/PASSWORD:X"}, {"--fail=6:gone"});
  EXPECT_EQ(PrintedFinalMessage(gone), "ERROR CRYPTING FILE") << gone.stderrText;
  EXPECT_FALSE(fs::exists(d.image));
}

}  // namespace
}  // namespace mirelok::testing
