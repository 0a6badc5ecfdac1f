// Disk images whose file system is damaged or claims more than the image
// holds, through the real binary: what lies outside the file system's room,
// or outside a file's own clusters, is never written.
#include <gtest/gtest.h>

#include <functional>

#include "disk_images.h"

namespace mirelok::testing {
namespace {

namespace fs = std::filesystem;
using faults::RandomBytes;

// A file system that claims more sectors than its partition holds (the
// partition behind it keeps its own), partitions that overlap, and a floppy
// image cut short: no key is made in the clusters past the room, and a file
// that reaches there is not crypted.
TEST(DamagedImages, AFileSystemLargerThanItsRoomKeepsToIt) {
  SKIP_WITHOUT_IMAGE_TOOLS();
  TempDir dir;
  const fs::path disk = dir / "HD.IMG";
  const std::string at = Quote(disk.string());
  // Partition 1: sectors 2048 to 6143, with a file system of 6144 sectors.
  ASSERT_EQ(Shell("truncate -s 8M " + at).status, 0);
  ASSERT_EQ(Shell("printf 'label: dos\\nstart=2048, size=4096, type=1\\nstart=6144, size=8192, "
                  "type=1\\n' | sfdisk -q " +
                  at + " >/dev/null 2>&1")
                .status,
            0);
  ASSERT_EQ(Shell("mkfs.fat -F 12 --offset 2048 " + at + " 3072 >/dev/null 2>&1").status, 0);
  const Disk first{disk, disk.string() + "@@" + std::to_string(2048 * 512), 2048};
  const Disk second{disk, disk.string() + "@@" + std::to_string(6144 * 512), 6144};
  first.Put(dir, "BIG.BIN", RandomBytes(1500 * 1024, 2));
  // Its clusters reach into partition 2, made afterwards.
  first.Put(dir, "PAST.BIN", RandomBytes(800 * 1024, 3));
  ASSERT_EQ(Shell("mkfs.fat -F 12 --offset 6144 " + at + " 2048 >/dev/null 2>&1").status, 0);
  second.Put(dir, "OTHER.BIN", RandomBytes(1500 * 1024, 1));
  const Bytes before = ReadFile(disk);
  EXPECT_EQ(PrintedFinalMessage(RunOn(dir, "A:HD.IMG", {"/CREATEKEY"})), "ERROR CREATING KEY");
  EXPECT_EQ(PrintedFinalMessage(RunOn(dir, "A:HD.IMG", {"A:PAST.BIN", "/PASSWORD:x"})),
            "FILE NOT FOUND!");
  EXPECT_TRUE(ReadFile(disk) == before);
  EXPECT_EQ(second.Check(), "");

  // A table whose partition 2 lies inside partition 1: the first keeps to
  // the sectors before the second, which has none of its own.
  const fs::path overlapping = dir / "OV.IMG";
  ASSERT_EQ(Shell("truncate -s 8M " + Quote(overlapping.string())).status, 0);
  Bytes table = ReadFile(overlapping);
  auto put32 = [&table](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) table[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  table[446 + 4] = table[462 + 4] = 1;  // FAT12
  put32(446 + 8, 2048);
  put32(446 + 12, 12288);
  put32(462 + 8, 8192);
  put32(462 + 12, 4096);
  table[510] = 0x55;
  table[511] = 0xAA;
  WriteFile(overlapping, table);
  const std::string ov = Quote(overlapping.string());
  ASSERT_EQ(Shell("mkfs.fat -F 12 --offset 2048 " + ov + " 6144 >/dev/null 2>&1").status, 0);
  const Disk outer{overlapping, overlapping.string() + "@@" + std::to_string(2048 * 512), 2048};
  const Disk inner{overlapping, overlapping.string() + "@@" + std::to_string(8192 * 512), 8192};
  outer.Put(dir, "BIG.BIN", RandomBytes(2800 * 1000, 5));
  ASSERT_EQ(Shell("mkfs.fat -F 12 --offset 8192 " + ov + " 2048 >/dev/null 2>&1").status, 0);
  inner.Put(dir, "F.TXT", RandomBytes(20000, 6));
  const Bytes whole = ReadFile(overlapping);
  EXPECT_EQ(PrintedFinalMessage(RunOn(dir, "A:OV.IMG", {"/CREATEKEY"})), "ERROR CREATING KEY");
  const RunResult nested = RunOn(dir, "A:OV.IMG,partition=2", {"/CREATEKEY"});
  EXPECT_NE(nested.exitCode, 0);
  EXPECT_NE(nested.stderrText.find("does not fit in its partition"), std::string::npos)
      << nested.stderrText;
  EXPECT_TRUE(ReadFile(overlapping) == whole);

  // A 1.44 MB floppy cut to 700 KB: the file in what is left is crypted,
  // and the image never grows.
  const Disk floppy = MakeDisk(dir, {"floppy", "12", 1440, 0, ""}, "CUT.IMG");
  floppy.Put(dir, "F.TXT", RandomBytes(20000, 4));
  fs::resize_file(floppy.image, 700 * 1024);
  EXPECT_EQ(PrintedFinalMessage(RunOn(dir, "A:CUT.IMG", {"/CREATEKEY"})), "ERROR CREATING KEY");
  EXPECT_EQ(PrintedFinalMessage(RunOn(dir, "A:CUT.IMG", {"A:F.TXT", "/PASSWORD:x"})), "DONE!");
  EXPECT_EQ(fs::file_size(floppy.image), 700u * 1024);
}

// A key whose entry or cluster chain does not hold together, on a 1.44 MB
// floppy (FAT12, two FATs of 9 sectors, the root folder after them): it is
// neither crypted nor made anew beside itself (a second entry of the same
// name), a line says why, and the image is left as it was.
TEST(DamagedImages, AKeyWhoseEntryIsDamagedIsLeftAlone) {
  SKIP_WITHOUT_IMAGE_TOOLS();
  TempDir dir;
  const Disk d = MakeDisk(dir, {"floppy", "12", 1440, 0, ""});
  d.Put(dir, "MIRELOK.KEY", RandomBytes(20000, 7));  // clusters 2 to 41
  const Bytes made = ReadFile(d.image);
  std::size_t entry = 19 * 512;
  while (std::string(made.begin() + entry, made.begin() + entry + 11) != "MIRELOK KEY") entry += 32;
  auto setCluster = [](Bytes& b, std::uint32_t c, std::uint32_t v) {
    for (std::size_t fat : {512u, 10 * 512u}) {
      std::uint8_t* p = &b[fat + c + c / 2];
      const std::uint32_t old = p[0] | (p[1] << 8);
      const std::uint32_t both = (c & 1) ? (old & 0xF) | (v << 4) : (old & 0xF000) | v;
      p[0] = static_cast<std::uint8_t>(both);
      p[1] = static_cast<std::uint8_t>(both >> 8);
    }
  };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"loop", [&](Bytes& b) { setCluster(b, 20, 5); }},
      {"pastTheEnd", [&](Bytes& b) { setCluster(b, 20, 3000); }},
      {"intoAFreeCluster", [&](Bytes& b) { setCluster(b, 20, 0); }},
      {"cutShort", [&](Bytes& b) { setCluster(b, 20, 0xFFF); }},
      {"firstClusterZero", [&](Bytes& b) { b[entry + 26] = b[entry + 27] = 0; }},
      {"sizePastTheChain", [&](Bytes& b) { b[entry + 29] = 0xA0; }},  // 41 000 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = made;
    c.damage(damaged);
    WriteFile(d.image, damaged);
    EXPECT_EQ(PrintedFinalMessage(RunOn(dir, "A:DISK.IMG", {"A:MIRELOK.KEY", "/PASSWORD:x"})),
              "FILE NOT FOUND!");
    const RunResult r = RunOn(dir, "A:DISK.IMG", {"/CREATEKEY"});
    EXPECT_EQ(PrintedFinalMessage(r), "ERROR CREATING KEY");
    EXPECT_NE(r.stderrText.find("DISK.IMG::\\MIRELOK.KEY is in the disk image but damaged"),
              std::string::npos)
        << r.stderrText;
    EXPECT_TRUE(ReadFile(d.image) == damaged);
  }
}

}  // namespace
}  // namespace mirelok::testing
