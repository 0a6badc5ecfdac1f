// The key stream generator, in process: the reference sequence, the clock
// and password seeds, and whole key blocks against the reference model.
#include <gtest/gtest.h>

#include <cstring>

#include "cipher/cipher.h"
#include "cipher_support.h"
#include "driver/state.h"
#include "inprocess.h"

namespace mirelok {
namespace {

class KeyStream : public ::testing::Test {
 protected:
  void SetUp() override { testing::StartRun(); }
};

TEST_F(KeyStream, ReferenceSequenceFromSeedZero) {
  struct Step {
    std::uint32_t seed;
    std::uint16_t value;
  };
  const Step steps[] = {
      {0x00000001, 0},     {0x08088406, 2056},  {0xDC6DAC1F, 56428}, {0x33DC589C, 13276},
      {0x45DE2B0D, 17885}, {0xABF18B42, 44016}, {0x5195C04B, 20885}, {0x296B6D78, 10603},
  };
  ASSERT_EQ(State.Seed, 0u);
  for (const Step& s : steps) {
    EXPECT_EQ(NextRandom(65535), s.value) << std::hex << s.seed;
    EXPECT_EQ(State.Seed, s.seed);
  }
}

TEST_F(KeyStream, ValueIsTheProductsHighWordNotTheSeedsHighHalf) {
  // After the step from 1 the seed is 0x08088406 (value 0x0808); after the
  // next it is 0xDC6DAC1F, whose high half 0xDC6D is one more than the value.
  State.Seed = 1;
  EXPECT_EQ(NextRandom(65535), 0x0808);
  EXPECT_EQ(NextRandom(65535), 0xDC6C);
  // Other ranges: the value is below the range, from the same product.
  model::Lcg lcg{0x12345678};
  State.Seed = 0x12345678;
  for (std::uint16_t range : {1, 2, 10, 256, 40000, 65535}) {
    const std::uint16_t got = NextRandom(range);
    EXPECT_EQ(got, lcg.Next(range)) << range;
    EXPECT_LT(got, range);
  }
}

TEST_F(KeyStream, FillKeyBlockTakes8192StepsAndMatchesTheModel) {
  Block block{};
  FillKeyBlock(block.bytes);
  EXPECT_EQ(State.Seed, 0x36F3E000u);
  model::Lcg lcg;
  model::Bytes want;
  lcg.AppendBlock(want);
  EXPECT_EQ(model::Bytes(block.bytes, block.bytes + BlockBytes), want);
  // Little-endian words: value 2 (2,056) at bytes 2 and 3, value 3 at 4, 5.
  EXPECT_EQ(block.bytes[2], 0x08);
  EXPECT_EQ(block.bytes[3], 0x08);
  EXPECT_EQ(block.bytes[4], 56428 & 0xFF);
  EXPECT_EQ(block.bytes[5], 56428 >> 8);

  // Successive calls continue the sequence.
  FillKeyBlock(block.bytes);
  want.clear();
  lcg.AppendBlock(want);
  EXPECT_EQ(model::Bytes(block.bytes, block.bytes + BlockBytes), want);
}

TEST_F(KeyStream, FillKeyBlockMatchesTheModelFromAnySeed) {
  for (std::uint32_t seed : {0x00000001u, 0x1E190D2Du, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    State.Seed = seed;
    model::Lcg lcg{seed};
    for (int i = 0; i < 2; ++i) {
      Block block{};
      FillKeyBlock(block.bytes);
      model::Bytes want;
      lcg.AppendBlock(want);
      ASSERT_EQ(model::Bytes(block.bytes, block.bytes + BlockBytes), want) << std::hex << seed;
      ASSERT_EQ(State.Seed, lcg.seed) << std::hex << seed;
    }
  }
}

TEST_F(KeyStream, NoKeyWordIs65535) {
  // A whole key disk's worth of words from a few seeds.
  for (std::uint32_t seed : {0u, 0x1E190D2Du, 0xFFFFFFFFu, 0x80000000u}) {
    State.Seed = seed;
    Block block{};
    for (int i = 0; i < KeyBlocks; ++i) {
      FillKeyBlock(block.bytes);
      for (int j = 0; j < BlockWords; ++j) {
        ASSERT_FALSE(block.bytes[2 * j] == 0xFF && block.bytes[2 * j + 1] == 0xFF)
            << "seed " << seed << " block " << i << " word " << j;
      }
    }
  }
}

TEST_F(KeyStream, SeedFromClock) {
  struct Case {
    std::uint8_t h, m, s, hs;
    std::uint32_t seed;
  };
  const Case cases[] = {
      {13, 45, 30, 25, 0x1E190D2D},
      {0, 0, 0, 0, 0},
      {23, 59, 59, 99, 0x3B63173B},
      {1, 2, 3, 4, 0x03040102},
  };
  for (const Case& c : cases) {
    host::Options& o = host::TheHost().options;
    o.clockGiven = true;
    o.hour = c.h;
    o.minute = c.m;
    o.second = c.s;
    o.hundredths = c.hs;
    State.Seed = 0xDEADBEEF;
    SeedFromClock();
    EXPECT_EQ(State.Seed, c.seed) << int{c.h} << ":" << int{c.m} << ":" << int{c.s} << "."
                                  << int{c.hs};
  }
}

TEST_F(KeyStream, PasswordSeed) {
  auto seed = [](std::string_view text) { return PasswordSeed(ShortString::From(text)); };
  EXPECT_EQ(seed(""), 0);
  EXPECT_EQ(seed("AA"), 0);
  EXPECT_EQ(seed("\xE9\xE9"), 0);
  EXPECT_EQ(seed("A"), 0x41);
  EXPECT_EQ(seed("SECRET"), 'S' ^ 'E' ^ 'C' ^ 'R' ^ 'E' ^ 'T');
  EXPECT_EQ(seed("ABC"), seed("CBA"));
  EXPECT_EQ(seed("ABC"), seed("BCA"));
  // Bytes 128..255 count as themselves, never sign-extended: the seed stays
  // below 256.
  EXPECT_EQ(seed("\xFF"), 0xFF);
  EXPECT_EQ(seed("\x80\x01"), 0x81);
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(seed(all), 0);  // 1 ^ 2 ^ ... ^ 255
  EXPECT_LT(seed("\xFF\xFE\xFD"), 256);
}

}  // namespace
}  // namespace mirelok
