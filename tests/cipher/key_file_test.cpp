// Key-file mode and wiping through the real binary: the crypted bytes for
// key files of many lengths against the reference model, and the wipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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

struct LengthCase {
  std::size_t keyBytes, dataBytes;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << "key " << c.keyBytes << ", data " << c.dataBytes;
}

class KeyFileLengths : public ::testing::TestWithParam<LengthCase> {};

// The key on a mounted floppy, the data in the current folder; crypting
// twice restores the data and leaves the key as it was.
TEST_P(KeyFileLengths, CryptsAsTheReuseRuleSaysAndRestores) {
  const LengthCase& c = GetParam();
  TempDir dir;
  fs::create_directory(dir / "floppy");
  const Bytes plain = model::Data(c.dataBytes, 21);
  const Bytes key = model::Data(c.keyBytes, 22);
  WriteFile(dir / "DATA.BIN", plain);
  WriteFile(dir / "floppy" / "MIRELOK.KEY", key);
  const std::vector<std::string> args = {"--mount=B:floppy", "--screenshot=s%d.png", "data.bin",
                                         "/key:b"};
  auto r = RunMirelok(dir.path(), args);
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "DATA.BIN"), model::CryptWithKeyFile(plain, key)));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "floppy" / "MIRELOK.KEY"), key));
  EXPECT_TRUE(screen::TitleIs(dir.path(), {"CRYPTING W/ KEY..."}));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "DONE!"));
  const int blocks = static_cast<int>((c.dataBytes + 16383) / 16384);
  EXPECT_EQ(screen::RetracesBeforeFirstKey(r.trace), screen::FadeInRetraces() + blocks);

  r = RunMirelok(dir.path(), args);
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "DATA.BIN"), plain));
}

INSTANTIATE_TEST_SUITE_P(
    Cipher, KeyFileLengths,
    ::testing::Values(LengthCase{20000, 65536},      // the reuse rule's worked example
                      LengthCase{20000, 70000},      // ... with a short last block
                      LengthCase{5000, 40000},       // a key shorter than one block
                      LengthCase{1, 16385},          // a key of one byte
                      LengthCase{16384, 50000},      // one block of key, repeated
                      LengthCase{40000, 16384 * 5},  // 2.44 blocks of key
                      LengthCase{16383, 16384 * 3},  // one byte short of a block
                      LengthCase{16384 * 3 + 100, 7}, LengthCase{1048576, 0}),
    [](const auto& info) {
      return "Key" + std::to_string(info.param.keyBytes) + "Data" +
             std::to_string(info.param.dataBytes);
    });

// Block 0 takes key bytes 0..16,383; block 1 takes 16,384..19,999 in its
// first 3,616 bytes and keeps 3,616..16,383 of block 0 in the rest; block 2
// starts again at key byte 0; block 3 repeats block 1.
TEST(KeyFile, WorkedExampleOfTheReuseRule) {
  TempDir dir;
  const Bytes plain(65536, 0);  // zeros show the key bytes themselves
  const Bytes key = model::Data(20000, 5);
  WriteFile(dir / "Z", plain);
  WriteFile(dir / "MIRELOK.KEY", key);
  ASSERT_TRUE(screen::EndedNormally(RunMirelok(dir.path(), {"Z", "/KEY:A"})));
  const Bytes out = ReadFile(dir / "Z");
  ASSERT_EQ(out.size(), 65536u);
  auto slice = [](const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const Bytes block0 = slice(key, 0, 16384);
  Bytes block1 = slice(key, 16384, 20000);
  const Bytes left = slice(key, 3616, 16384);
  block1.insert(block1.end(), left.begin(), left.end());
  EXPECT_TRUE(model::SameBytes(slice(out, 0, 16384), block0));
  EXPECT_TRUE(model::SameBytes(slice(out, 16384, 32768), block1));
  EXPECT_TRUE(model::SameBytes(slice(out, 32768, 49152), block0));
  EXPECT_TRUE(model::SameBytes(slice(out, 49152, 65536), block1));
}

TEST(KeyFile, ShortKeyIsFollowedByZeros) {
  TempDir dir;
  const Bytes plain = model::Data(40000, 2);
  const Bytes key = model::Data(100, 3);
  WriteFile(dir / "F", plain);
  WriteFile(dir / "MIRELOK.KEY", key);
  RunMirelok(dir.path(), {"F", "/KEY"});
  const Bytes out = ReadFile(dir / "F");
  ASSERT_EQ(out.size(), plain.size());
  for (std::size_t p = 0; p < out.size(); ++p) {
    const std::uint8_t k = p % 16384 < 100 ? key[p % 16384] : 0;
    ASSERT_EQ(out[p], plain[p] ^ k) << p;
  }
}

TEST(KeyFile, EmptyOrZeroKeyLeavesTheDataAsItWas) {
  for (std::size_t keyBytes : {std::size_t{0}, std::size_t{30000}}) {
    SCOPED_TRACE(keyBytes);
    TempDir dir;
    const Bytes plain = model::Data(40000, 4);
    WriteFile(dir / "F", plain);
    WriteFile(dir / "MIRELOK.KEY", Bytes(keyBytes, 0));
    const auto r = RunMirelok(dir.path(), {"--screenshot=s%d.png", "F", "/KEY:A"});
    ASSERT_TRUE(screen::EndedNormally(r));
    EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"), plain));
    EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "DONE!"));
  }
}

// A key made by /CREATEKEY, and data longer than it: data byte 1,048,576 is
// XORed with key byte 0.
TEST(KeyFile, KeyDiskKeyOnLongerData) {
  TempDir dir;
  const auto made = RunMirelok(dir.path(), {"--clock=07:08:09.10", "/CREATEKEY"});
  ASSERT_TRUE(screen::EndedNormally(made));
  const Bytes key = model::KeyDisk(0x090A0708);
  ASSERT_TRUE(model::SameBytes(ReadFile(dir / "MIRELOK.KEY"), key));
  const Bytes plain = model::Data(1048576 + 5000, 8);
  WriteFile(dir / "BIG", plain);
  ASSERT_TRUE(screen::EndedNormally(RunMirelok(dir.path(), {"BIG", "/KEY:a"})));
  const Bytes out = ReadFile(dir / "BIG");
  ASSERT_EQ(out.size(), plain.size());
  for (std::size_t p = 0; p < out.size(); ++p) {
    ASSERT_EQ(out[p], plain[p] ^ key[p % 1048576]) << p;
  }
  ASSERT_TRUE(screen::EndedNormally(RunMirelok(dir.path(), {"BIG", "/KEY:a"})));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "BIG"), plain));
}

struct WipeCase {
  std::size_t keyBytes, dataBytes;
};

void PrintTo(const WipeCase& c, std::ostream* os) {
  *os << "key " << c.keyBytes << ", data " << c.dataBytes;
}

class WipeKey : public ::testing::TestWithParam<WipeCase> {};

// After the data is crypted, the first 1,048,576 bytes of the key file are
// zeros: a shorter key grows to that length, a longer one keeps its tail.
TEST_P(WipeKey, ZeroesTheFirstMebibyte) {
  const WipeCase& c = GetParam();
  TempDir dir;
  const Bytes plain = model::Data(c.dataBytes, 31);
  const Bytes key = model::Data(c.keyBytes, 32);
  WriteFile(dir / "F", plain);
  WriteFile(dir / "MIRELOK.KEY", key);
  const auto r = RunMirelok(dir.path(), {"--screenshot=s%d.png", "F", "/KEY:A", "/WIPEKEY"});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"), model::CryptWithKeyFile(plain, key)));
  // Zeros over the first mebibyte (the file grows to it), the rest as it was.
  Bytes want = key;
  if (want.size() < model::KeyFileBytes) want.resize(model::KeyFileBytes);
  std::fill_n(want.begin(), model::KeyFileBytes, 0);
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "MIRELOK.KEY"), want));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "DONE!"));
  EXPECT_TRUE(screen::TitleIs(dir.path(), {"CRYPTING W/ KEY..."}));
}

INSTANTIATE_TEST_SUITE_P(Cipher, WipeKey,
                         ::testing::Values(WipeCase{1048576, 40000}, WipeCase{1048576, 0},
                                           WipeCase{20000, 30000}, WipeCase{0, 100},
                                           WipeCase{1048576 + 12345, 16384}),
                         [](const auto& info) {
                           return "Key" + std::to_string(info.param.keyBytes) + "Data" +
                                  std::to_string(info.param.dataBytes);
                         });

TEST(KeyFile, WipeKeyWithoutKeySwitchWipesNothing) {
  TempDir dir;
  const Bytes key = model::Data(model::KeyFileBytes, 1);
  WriteFile(dir / "MIRELOK.KEY", key);
  WriteFile(dir / "F", model::Data(100));
  ASSERT_TRUE(screen::EndedNormally(RunMirelok(dir.path(), {"F", "/PASSWORD:x", "/WIPEKEY"})));
  // Only the banner, which has a failing exit code of its own here.
  ASSERT_TRUE(screen::EndedNormally(RunMirelok(dir.path(), {"--dos-exit-codes", "F", "/WIPEKEY"})));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "MIRELOK.KEY"), key));
}

TEST(KeyFile, KeyWinsOverPassword) {
  TempDir dir;
  const Bytes plain = model::Data(20000, 6);
  const Bytes key = model::Data(30000, 7);
  WriteFile(dir / "F", plain);
  WriteFile(dir / "MIRELOK.KEY", key);
  ASSERT_TRUE(screen::EndedNormally(RunMirelok(dir.path(), {"F", "/PASSWORD:x", "/KEY:A"})));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"), model::CryptWithKeyFile(plain, key)));
}

}  // namespace
}  // namespace mirelok
