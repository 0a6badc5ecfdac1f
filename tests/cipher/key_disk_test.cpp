// Key-disk creation through the real binary: the key file's bytes against
// the reference model, its place and mode, and what a full disk leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cipher_support.h"
#include "run.h"

namespace mirelok {
namespace {

namespace fs = std::filesystem;
using model::Bytes;
using testing::ReadFile;
using testing::RunMirelok;
using testing::TempDir;
using testing::WriteFile;

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

TEST(KeyDisk, FromMidnightIsTheReferenceSequence) {
  TempDir dir;
  const auto r = RunMirelok(
      dir.path(), {"--clock=00:00:00.00", "--screenshot=s%d.png", "IGNORED", "/CREATEKEY"});
  ASSERT_TRUE(screen::EndedNormally(r));
  const Bytes key = ReadFile(dir / "MIRELOK.KEY");
  ASSERT_EQ(key.size(), 1048576u);
  EXPECT_TRUE(model::SameBytes(key, model::KeyDisk(0)));
  // The first words of the reference sequence, low byte first.
  const Bytes head = {0x00, 0x00, 0x08, 0x08, 0x6C, 0xDC, 0xDC, 0x33};
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 8), head);
  EXPECT_EQ(ModeOf(dir / "MIRELOK.KEY"), 0600u);
  EXPECT_FALSE(fs::exists(dir / "IGNORED"));
  EXPECT_TRUE(screen::TitleIs(dir.path(), {"CREATING KEY ON A:"}));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "DONE!"));
  // 64 blocks with a retrace wait each, and one more before the end.
  EXPECT_EQ(screen::RetracesBeforeFirstKey(r.trace), screen::FadeInRetraces() + 65);
}

TEST(KeyDisk, OnAMountedDriveFromAGivenClock) {
  TempDir dir;
  fs::create_directory(dir / "floppy");
  const std::vector<std::string> args = {"--mount=B:floppy", "--clock=13:45:30.25",
                                         "--screenshot=s%d.png", "/CREATEKEY", "/KEY:b"};
  auto r = RunMirelok(dir.path(), args);
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_FALSE(fs::exists(dir / "MIRELOK.KEY"));
  const Bytes first = ReadFile(dir / "floppy" / "MIRELOK.KEY");
  EXPECT_TRUE(model::SameBytes(first, model::KeyDisk(0x1E190D2D)));
  EXPECT_EQ(ModeOf(dir / "floppy" / "MIRELOK.KEY"), 0600u);
  EXPECT_TRUE(screen::TitleIs(dir.path(), {"CREATING KEY ON B:"}));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "DONE!"));

  // The same clock gives the same key; an existing key file, even one that
  // anyone could read, is overwritten and made private again.
  fs::permissions(dir / "floppy" / "MIRELOK.KEY", fs::perms(0644));
  WriteFile(dir / "floppy" / "MIRELOK.KEY", model::Data(2 * model::KeyFileBytes, 3));
  r = RunMirelok(dir.path(), args);
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "floppy" / "MIRELOK.KEY"), first));
  EXPECT_EQ(ModeOf(dir / "floppy" / "MIRELOK.KEY"), 0600u);

  // Another hundredth of a second, another key.
  r = RunMirelok(dir.path(), {"--mount=B:floppy", "--clock=13:45:30.26", "/CREATEKEY", "/KEY:B"});
  EXPECT_FALSE(model::SameBytes(ReadFile(dir / "floppy" / "MIRELOK.KEY"), first));
}

TEST(KeyDisk, TheSameKeyAndCryptWhereTheProcessorHasNoAvx2) {
  // The C library is told to take AVX2 for missing, so the program takes its
  // generator and XOR loops for any x86-64 processor.
  TempDir dir;
  const Bytes plain = model::Data(40000, 7);
  WriteFile(dir / "F", plain);
  const char* before = std::getenv("GLIBC_TUNABLES");
  const std::string saved = before != nullptr ? before : "";
  const std::string tunables = (saved.empty() ? "" : saved + ":") + "glibc.cpu.hwcaps=-AVX2";
  setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  const auto r = RunMirelok(dir.path(), {"--clock=13:45:30.25", "/CREATEKEY"});
  const auto crypt = RunMirelok(dir.path(), {"F", "/PASSWORD:alpha"});
  if (before != nullptr) {
    setenv("GLIBC_TUNABLES", saved.c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "MIRELOK.KEY"), model::KeyDisk(0x1E190D2D)));
  ASSERT_TRUE(screen::EndedNormally(crypt));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"),
                               model::CryptWithBlock(plain, model::PasswordKeyBlock("alpha"))));
}

TEST(KeyDisk, CreateKeyWinsOverKeyAndPassword) {
  TempDir dir;
  const Bytes plain = model::Data(5000);
  WriteFile(dir / "F", plain);
  const auto r =
      RunMirelok(dir.path(), {"--clock=00:00:00.00", "F", "/KEY:A", "/PASSWORD:x", "/CREATEKEY:B"});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"), plain));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "MIRELOK.KEY"), model::KeyDisk(0)));
}

// File operations of a creation: 1 CreateEmpty, 2..65 the writes of blocks
// 0..63, 66 CloseFile.
struct FullDiskCase {
  const char* name;
  const char* fail;
  std::size_t keptBytes;  // what the key file holds afterwards
  const char* message;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
  *os << "--fail=" << c.fail;
}

class KeyDiskFailure : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(KeyDiskFailure, LeavesWhatTheDiskTook) {
  const FullDiskCase& c = GetParam();
  TempDir dir;
  const auto r = RunMirelok(dir.path(), {"--clock=01:02:03.04", "--screenshot=s%d.png",
                                         std::string("--fail=") + c.fail, "/CREATEKEY"});
  ASSERT_TRUE(screen::EndedNormally(r, std::stol(c.fail)));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), c.message));
  EXPECT_TRUE(screen::TitleIs(dir.path(), {"CREATING KEY ON A:"}));
  const Bytes want = model::KeyDisk(0x03040102);
  if (c.keptBytes == ~std::size_t{0}) {
    EXPECT_FALSE(fs::exists(dir / "MIRELOK.KEY"));
    return;
  }
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "MIRELOK.KEY"),
                               Bytes(want.begin(), want.begin() + c.keptBytes)));
}

INSTANTIATE_TEST_SUITE_P(
    Cipher, KeyDiskFailure,
    ::testing::Values(
        // The create fails: no file at all.
        FullDiskCase{"CreateFails", "1:io", ~std::size_t{0}, "ERROR CREATING KEY"},
        // The disk is full at block 0, 5 or 63: the blocks before it stay.
        FullDiskCase{"FullAtBlock0", "2:full", 0, "ERROR CREATING KEY"},
        FullDiskCase{"FullAtBlock5", "7:full", 5 * 16384, "ERROR CREATING KEY"},
        FullDiskCase{"FullAtBlock63", "65:full", 63 * 16384, "ERROR CREATING KEY"},
        // The disk takes half of block 10.
        FullDiskCase{"HalfOfBlock10", "12:short", 10 * 16384 + 8192, "ERROR CREATING KEY"},
        FullDiskCase{"ErrorAtBlock10", "12:io", 10 * 16384, "ERROR CREATING KEY"},
        // The key could not be flushed to the disk.
        FullDiskCase{"FlushFails", "66:io", 64 * 16384, "ERROR CREATING KEY"}),
    mirelok::testing::CaseName());

TEST(KeyDisk, UnusableDrives) {
  TempDir dir;
  // Q: is mapped to nothing; a read-only key file cannot be replaced.
  auto r = RunMirelok(dir.path(), {"--screenshot=s%d.png", "/CREATEKEY", "/KEY:Q"});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "ERROR CREATING KEY"));
  EXPECT_TRUE(screen::TitleIs(dir.path(), {"CREATING KEY ON Q:"}));

  TempDir dir1;
  r = RunMirelok(dir1.path(), {"--screenshot=s%d.png", "/CREATEKEY", "/KEY:#"});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(screen::FinalMessageIs(dir1.path(), "ERROR CREATING KEY"));
  EXPECT_TRUE(screen::TitleIs(dir1.path(), {"CREATING KEY ON #:"}));

  TempDir dir2;
  WriteFile(dir2 / "MIRELOK.KEY", {1, 2, 3});
  fs::permissions(dir2 / "MIRELOK.KEY", fs::perms(0444));
  r = RunMirelok(dir2.path(), {"--screenshot=s%d.png", "/CREATEKEY"});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(screen::FinalMessageIs(dir2.path(), "ERROR CREATING KEY"));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir2 / "MIRELOK.KEY"), Bytes({1, 2, 3})));
}

}  // namespace
}  // namespace mirelok
