/*
 * Checks the text helpers at their limits: hex digits of fixed width, and appending, upper-casing
 * and padding on ShortString, whose length stops at 255.
 */
#include "text/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace mirelok {
namespace {

TEST(Hex, FixedWidthUpperCase) {
  EXPECT_EQ(HexByte(0), "00");
  EXPECT_EQ(HexByte(63), "3F");
  EXPECT_EQ(HexByte(0xA5), "A5");
  EXPECT_EQ(HexWord(10), "000A");
  EXPECT_EQ(HexWord(0xBEEF), "BEEF");
  EXPECT_EQ(HexLong(1048576), "00100000");
  EXPECT_EQ(HexLong(0), "00000000");
  EXPECT_EQ(HexLong(static_cast<std::uint32_t>(-1)), "FFFFFFFF");
  EXPECT_EQ(HexLong(0x00005C40), "00005C40");
}

TEST(Strings, AppendCharStopsAt255) {
  ShortString s = ShortString::From(std::string(254, 'x'));
  AppendChar(s, 'y');
  EXPECT_EQ(s.len, 255);
  EXPECT_EQ(s.ch[254], 'y');
  // The string is already full, so this character is dropped and the last one, at index 254, stays
  // y.
  AppendChar(s, 'z');
  EXPECT_EQ(s.len, 255);
  EXPECT_EQ(s.ch[254], 'y');
}

TEST(Strings, UpcaseChangesOnlyAToZ) {
  // The characters @, [, ` and { sit just outside the two letter ranges, and the bytes from 0x80
  // up must not change either.
  const ShortString in = ShortString::From("az:\\09@[`{\x80\xE1\xFFq");
  const ShortString out = UpcaseString(in);
  EXPECT_EQ(out, "AZ:\\09@[`{\x80\xE1\xFFQ");
  EXPECT_EQ(in, "az:\\09@[`{\x80\xE1\xFFq");  // the argument is a copy
  ShortString empty;
  UpcaseInPlace(empty);
  EXPECT_EQ(empty.len, 0);
}

TEST(Strings, PadRightNeverCuts) {
  // A target below the current length, even -4, leaves the text whole, while 300 is held to 255.
  struct Case {
    const char* in;
    int len;
    std::size_t expectedLength;
  } cases[] = {{"", 0, 0},     {"", 5, 5},     {"abc", 2, 3}, {"abc", 3, 3},
               {"", 300, 255}, {"abc", -4, 3}, {"ab", 4, 4}};
  for (const Case& c : cases) {
    const ShortString out =
        PadRight(ShortString::From(c.in), '.', static_cast<std::int16_t>(c.len));
    EXPECT_EQ(out.len, c.expectedLength) << c.in << " to " << c.len;
    EXPECT_TRUE(out.View().starts_with(c.in));
    for (std::size_t i = std::string(c.in).size(); i < out.len; ++i) EXPECT_EQ(out.ch[i], '.');
  }
}

}  // namespace
}  // namespace mirelok
