// Every final message of the crypting modes, through the real binary on real
// files: which message the screen shows, that the exit code is 0, and that no
// data was lost: the file is unchanged, wholly crypted, or crypted exactly up
// to the block where the run stopped, so that the same key restores it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "assets/assets.h"
#include "cipher_support.h"
#include "font/bitmap_font.h"
#include "inprocess.h"
#include "run.h"

namespace mirelok {
namespace {

namespace fs = std::filesystem;
using model::Bytes;
using testing::ReadFile;
using testing::RunMirelok;
using testing::TempDir;
using testing::WriteFile;

std::vector<std::string> With(std::vector<std::string> args, const std::string& more) {
  args.insert(args.begin(), more);
  return args;
}

// The drawing primitives clip nothing: a final message wider than the screen
// would run on into the rows below the status line.
TEST(Failures, EveryFinalMessageFitsOnTheScreen) {
  testing::StartRun();
  BitmapFont font;
  font.Init(FontData);
  for (const char* m : {"ERROR CRYPTING FILE", "ERROR WIPING KEY", "FILE IS THE KEY!",
                        "KEY IN W: NOT FOUND!", "ERROR CREATING KEY", "NO FILE SPECIFIED!"}) {
    const ShortString text = ShortString::From(m);
    for (int i = 0; i < text.len; ++i) {
      const auto c = static_cast<std::uint8_t>(text.ch[i]);
      EXPECT_TRUE(c == ' ' || font.HasGlyph(c)) << m << ": " << text.ch[i];
    }
    EXPECT_LE(font.TextWidth(text), 320) << m;
  }
}

// --- Refusals before anything is written ----------------------------------

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // host options and command line
  const char* message;
  std::vector<std::string> title;  // the title line at the final wait
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// The folder holds DATA (40,000 bytes), RO (read-only), a key MIRELOK.KEY,
// an empty folder EMPTY and a folder SUB.
TEST_P(Refusal, ShowsItsMessageAndWritesNothing) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  const Bytes data = model::Data(40000, 1), ro = model::Data(100, 2),
              key = model::Data(model::KeyFileBytes, 3);
  WriteFile(dir / "DATA", data);
  WriteFile(dir / "RO", ro);
  fs::permissions(dir / "RO", fs::perms(0444));
  WriteFile(dir / "MIRELOK.KEY", key);
  fs::create_directory(dir / "EMPTY");
  fs::create_directory(dir / "SUB");
  WriteFile(dir / "SUB" / "F", data);

  const auto r = RunMirelok(dir.path(), With(c.args, "--screenshot=s%d.png"));
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), c.message));
  EXPECT_TRUE(screen::TitleIs(dir.path(), c.title));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "DATA"), data));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "RO"), ro));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "MIRELOK.KEY"), key));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "SUB" / "F"), data));
  EXPECT_TRUE(fs::is_empty(dir / "EMPTY"));
  // No blocks: the only retraces are the fades.
  EXPECT_EQ(screen::RetracesBeforeFirstKey(r.trace), screen::FadeInRetraces());
}

const std::vector<std::string> Key = {"CRYPTING W/ KEY..."};
const std::vector<std::string> NoTitle = {};

INSTANTIATE_TEST_SUITE_P(
    Cipher, Refusal,
    ::testing::Values(
        RefusalCase{"MissingFileKey", {"NOSUCH", "/KEY:A"}, "FILE NOT FOUND!", Key},
        // The user is never asked for the password of a missing file: the
        // one key wait is the final one.
        RefusalCase{"MissingFilePrompt", {"NOSUCH", "/PASSWORD:?"}, "FILE NOT FOUND!", NoTitle},
        RefusalCase{"ReadOnlyFilePassword", {"RO", "/PASSWORD:x"}, "FILE NOT FOUND!", NoTitle},
        RefusalCase{"ReadOnlyFileKey", {"RO", "/KEY:A"}, "FILE NOT FOUND!", Key},
        RefusalCase{"FolderAsFile", {"SUB", "/PASSWORD:x"}, "FILE NOT FOUND!", NoTitle},
        RefusalCase{"UnmappedDrive", {"D:DATA", "/PASSWORD:x"}, "FILE NOT FOUND!", NoTitle},
        RefusalCase{"SwitchBeforeFileKey", {"/KEY:A", "DATA"}, "NO FILE SPECIFIED!", Key},
        RefusalCase{
            "SwitchBeforeFilePassword", {"/PASSWORD:x", "DATA"}, "NO FILE SPECIFIED!", NoTitle},
        RefusalCase{"SlashInPath", {"SUB/F", "/PASSWORD:x"}, "NO FILE SPECIFIED!", NoTitle},
        RefusalCase{"KeyDriveUnmapped", {"DATA", "/KEY:B"}, "KEY IN B: NOT FOUND!", Key},
        RefusalCase{
            "KeyDriveEmpty", {"--mount=B:EMPTY", "DATA", "/KEY:b"}, "KEY IN B: NOT FOUND!", Key},
        RefusalCase{"KeyDriveTwoLetters",
                    {"--mount=A:EMPTY", "DATA", "/KEY:BC"},
                    "KEY IN A: NOT FOUND!",
                    Key},
        // A drive character that names no drive; "#" has no glyph.
        RefusalCase{"KeyDriveDigit", {"DATA", "/KEY:1"}, "KEY IN 1: NOT FOUND!", Key},
        RefusalCase{"KeyDriveHash", {"DATA", "/KEY:#"}, "KEY IN #: NOT FOUND!", Key},
        // The data file and the key file are one file of the disk.
        RefusalCase{"SameName", {"C:\\MIRELOK.KEY", "/KEY:C", "/WIPEKEY"}, "FILE IS THE KEY!", Key},
        RefusalCase{"SameFileOtherCase", {"mirelok.key", "/KEY:A"}, "FILE IS THE KEY!", Key},
        RefusalCase{"SameFileThroughMount",
                    {"--mount=B:.", "MIRELOK.KEY", "/KEY:B", "/WIPEKEY"},
                    "FILE IS THE KEY!",
                    Key}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Failures, ReadOnlyKeyFileIsNotFound) {
  TempDir dir;
  const Bytes data = model::Data(1000);
  WriteFile(dir / "F", data);
  WriteFile(dir / "MIRELOK.KEY", model::Data(1000, 2));
  fs::permissions(dir / "MIRELOK.KEY", fs::perms(0400));
  const auto r = RunMirelok(dir.path(), {"--screenshot=s%d.png", "F", "/KEY:A", "/WIPEKEY"});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "KEY IN A: NOT FOUND!"));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"), data));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "MIRELOK.KEY"), model::Data(1000, 2)));
}

TEST(Failures, HardLinkedKeyIsTheFile) {
  TempDir dir;
  const Bytes data = model::Data(40000, 4);
  WriteFile(dir / "F", data);
  fs::create_directory(dir / "floppy");
  ASSERT_EQ(link((dir / "F").c_str(), (dir / "floppy" / "MIRELOK.KEY").c_str()), 0);
  const auto r = RunMirelok(
      dir.path(), {"--mount=B:floppy", "--screenshot=s%d.png", "F", "/KEY:B", "/WIPEKEY"});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "FILE IS THE KEY!"));
  EXPECT_TRUE(screen::TitleIs(dir.path(), Key));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"), data));
  EXPECT_EQ(screen::RetracesBeforeFirstKey(r.trace), screen::FadeInRetraces());
}

// --- Failures of single file operations -------------------------------------
//
// Password mode on 49,152 bytes (3 whole blocks) counts its file operations
// so: 1 open SourceFile, 2 open TargetFile; for block k: 3+4k end test,
// 4+4k read, 5+4k write, 6+4k length; 15 the last end test, 16 and 17 the
// closes. Key-file mode with a key of 1 MiB: 1, 2 the data opens, 3 the key
// open; for block k: 4+6k end test, 5+6k read, 6+6k the key's end test,
// 7+6k key read, 8+6k write, 9+6k length; 22 the last end test, 23..25 the
// closes; the wipe: 26 open, 27..90 the 64 writes, 91 close. With a key of
// one block, block 1 reopens the key as 13. Whole blocks keep the count
// free of the extra end tests a short block may take.

enum class KeyAfter { Kept, Partly, Zeroed };

struct FaultCase {
  const char* name;
  const char* fail;  // --fail=...
  bool keyFile;      // key-file mode, else password mode
  std::size_t keyBytes, dataBytes;
  bool wipe;
  const char* message;
  std::size_t cryptedBytes;  // how much of the data is crypted afterwards
  KeyAfter key = KeyAfter::Kept;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name << " --fail=" << c.fail;
}

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, StopsWithNothingLost) {
  const FaultCase& c = GetParam();
  TempDir dir;
  const Bytes plain = model::Data(c.dataBytes, 41);
  const Bytes key = model::Data(c.keyBytes, 42);
  WriteFile(dir / "DATA", plain);
  if (c.keyFile) WriteFile(dir / "MIRELOK.KEY", key);
  std::vector<std::string> args = {"--screenshot=s%d.png", "DATA"};
  if (c.keyFile) args.push_back("/KEY:A");
  if (!c.keyFile) args.push_back("/PASSWORD:pw");
  if (c.wipe) args.push_back("/WIPEKEY");
  const Bytes full = c.keyFile ? model::CryptWithKeyFile(plain, key)
                               : model::CryptWithBlock(plain, model::PasswordKeyBlock("PW"));

  auto r = RunMirelok(dir.path(), With(args, std::string("--fail=") + c.fail));
  const bool done = std::string(c.message) == "DONE!";
  ASSERT_TRUE(screen::EndedNormally(r, done ? 0 : std::stol(c.fail)));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), c.message));
  // Password mode draws its title once the file is open for reading.
  std::vector<std::string> title = {c.keyFile ? "CRYPTING W/ KEY..." : "CRYPTING W/ P/W..."};
  if (!c.keyFile && std::string(c.fail).rfind("1:", 0) == 0) title.clear();
  EXPECT_TRUE(screen::TitleIs(dir.path(), title));
  const Bytes after = ReadFile(dir / "DATA");
  EXPECT_TRUE(model::SameBytes(after, model::CryptedUpTo(plain, full, c.cryptedBytes)));
  // A countdown was drawn, after a retrace wait, for exactly the blocks done.
  const std::size_t blocksDone =
      c.cryptedBytes == c.dataBytes ? (c.dataBytes + 16383) / 16384 : c.cryptedBytes / 16384;
  EXPECT_EQ(screen::RetracesBeforeFirstKey(r.trace),
            screen::FadeInRetraces() + static_cast<int>(blocksDone));

  if (c.keyFile) {
    const Bytes keyAfter = ReadFile(dir / "MIRELOK.KEY");
    ASSERT_EQ(keyAfter.size(), std::max(key.size(), c.wipe ? model::KeyFileBytes : 0));
    std::size_t zeroed = 0, kept = 0;
    for (std::size_t i = 0; i < keyAfter.size(); ++i) {
      // Wiping writes only zeros.
      ASSERT_TRUE(keyAfter[i] == 0 || (i < key.size() && keyAfter[i] == key[i])) << i;
      zeroed += keyAfter[i] == 0;
      kept += i < key.size() && keyAfter[i] == key[i] && key[i] != 0;
    }
    switch (c.key) {
      case KeyAfter::Kept:
        EXPECT_TRUE(model::SameBytes(keyAfter, key));
        break;
      case KeyAfter::Partly:
        EXPECT_GT(kept, 0u);
        EXPECT_GT(zeroed, 0u);
        break;
      case KeyAfter::Zeroed:
        EXPECT_EQ(zeroed, keyAfter.size());
        break;
    }
  }

  // What was crypted was crypted in whole blocks: the same key restores it.
  if (c.cryptedBytes % 16384 == 0 && c.cryptedBytes > 0 && !c.wipe) {
    WriteFile(dir / "PART",
              Bytes(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(c.cryptedBytes)));
    args[1] = "PART";
    screen::RemoveScreenshots(dir.path());
    r = RunMirelok(dir.path(), args);
    ASSERT_TRUE(screen::EndedNormally(r));
    EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "DONE!"));
    EXPECT_TRUE(model::SameBytes(
        ReadFile(dir / "PART"),
        Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(c.cryptedBytes))));
  }
}

constexpr std::size_t MiB = model::KeyFileBytes;
const char* const Crypting = "ERROR CRYPTING FILE";
const char* const Wiping = "ERROR WIPING KEY";

INSTANTIATE_TEST_SUITE_P(
    Cipher, Fault,
    ::testing::Values(
        // Password mode.
        FaultCase{"OpenSource", "1:io", false, 0, 49152, false, "FILE NOT FOUND!", 0},
        FaultCase{"OpenTarget", "2:io", false, 0, 49152, false, "FILE NOT FOUND!", 0},
        FaultCase{"TargetGone", "2:gone", false, 0, 49152, false, "FILE NOT FOUND!", 0},
        FaultCase{"EndTestBlock1", "7:io", false, 0, 49152, false, Crypting, 16384},
        FaultCase{"ReadBlock1", "8:io", false, 0, 49152, false, Crypting, 16384},
        FaultCase{"WriteBlock0", "5:io", false, 0, 49152, false, Crypting, 0},
        FaultCase{"WriteBlock2Full", "13:full", false, 0, 49152, false, Crypting, 32768},
        FaultCase{"WriteBlock2Io", "13:io", false, 0, 49152, false, Crypting, 32768},
        // The disk took half of block 1: it is put back, so block 0 alone is crypted.
        FaultCase{"WriteBlock1Short", "9:short", false, 0, 49152, false, Crypting, 16384},
        // A read that stops short inside the file: writing that block back
        // would put later bytes against the wrong key bytes.
        FaultCase{"ShortReadBlock0", "4:short", false, 0, 49152, false, Crypting, 0},
        FaultCase{"ShortReadBlock1", "8:short", false, 0, 49152, false, Crypting, 16384},
        FaultCase{"LengthBlock1", "10:io", false, 0, 49152, false, Crypting, 32768},
        FaultCase{"LastEndTest", "15:io", false, 0, 49152, false, Crypting, 49152},
        FaultCase{"CloseSource", "16:io", false, 0, 49152, false, Crypting, 49152},
        FaultCase{"CloseTarget", "17:io", false, 0, 49152, false, Crypting, 49152},
        // Key-file mode.
        FaultCase{"KeyOpenSource", "1:io", true, MiB, 49152, false, "FILE NOT FOUND!", 0},
        FaultCase{"KeyOpenTarget", "2:io", true, MiB, 49152, false, "KEY IN A: NOT FOUND!", 0},
        FaultCase{"KeyOpenKey", "3:io", true, MiB, 49152, true, "KEY IN A: NOT FOUND!", 0},
        FaultCase{"KeyReadBlock1", "11:io", true, MiB, 49152, false, Crypting, 16384},
        FaultCase{"KeyEndTestOfKey1", "12:io", true, MiB, 49152, false, Crypting, 16384},
        FaultCase{"KeyKeyRead1", "13:io", true, MiB, 49152, false, Crypting, 16384},
        FaultCase{"KeyKeyRead0", "7:io", true, MiB, 49152, true, Crypting, 0},
        // A key read that stops short before the key's end is no end of the key.
        FaultCase{"KeyShortKeyRead1", "13:short", true, MiB, 49152, false, Crypting, 16384},
        FaultCase{"KeyShortReadBlock1", "11:short", true, MiB, 49152, false, Crypting, 16384},
        FaultCase{"KeyWriteBlock1", "14:full", true, MiB, 49152, false, Crypting, 16384},
        FaultCase{"KeyReopen", "13:io", true, 16384, 49152, false, Crypting, 16384},
        FaultCase{"KeyCloseKey", "25:io", true, MiB, 49152, false, Crypting, 49152},
        // A failed crypt is not followed by a wipe.
        FaultCase{"KeyReadWithWipe", "13:io", true, MiB, 49152, true, Crypting, 16384},
        // Wiping: the data is wholly crypted, the key not wholly zeroed.
        FaultCase{"WipeOpen", "26:io", true, MiB, 49152, true, Wiping, 49152},
        FaultCase{"WipeWrite10", "37:full", true, MiB, 49152, true, Wiping, 49152,
                  KeyAfter::Partly},
        FaultCase{"WipeWrite0", "27:io", true, MiB, 49152, true, Wiping, 49152, KeyAfter::Partly},
        FaultCase{"WipeWrite63", "90:short", true, MiB, 49152, true, Wiping, 49152,
                  KeyAfter::Partly},
        // The zeros were written but could not be flushed.
        FaultCase{"WipeClose", "91:io", true, MiB, 49152, true, Wiping, 49152, KeyAfter::Zeroed},
        // No fault within reach: the full runs, as a check of the counting.
        FaultCase{"PasswordNoFault", "18:io", false, 0, 49152, false, "DONE!", 49152},
        FaultCase{"WipeNoFault", "92:io", true, MiB, 49152, true, "DONE!", 49152,
                  KeyAfter::Zeroed}),
    [](const auto& info) { return std::string(info.param.name); });

// A data file taken from its folder in the middle of the loop (--fail=N:gone
// at a read or write of block 1): on Linux the open file still reads and
// writes, but it is no longer there, and "DONE!" would be a lie.
TEST(Failures, FileThatVanishesEndsWithErrorCryptingFile) {
  for (const char* fail : {"8:gone", "9:gone"}) {
    SCOPED_TRACE(fail);
    TempDir dir;
    WriteFile(dir / "DATA", model::Data(49152));
    const auto r = RunMirelok(dir.path(), {std::string("--fail=") + fail, "--screenshot=s%d.png",
                                           "DATA", "/PASSWORD:pw"});
    ASSERT_TRUE(screen::EndedNormally(r, std::stol(fail)));
    EXPECT_FALSE(fs::exists(dir / "DATA"));
    EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "ERROR CRYPTING FILE"));
  }
}

}  // namespace
}  // namespace mirelok
