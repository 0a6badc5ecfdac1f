#include <gtest/gtest.h>

#include <cstring>

#include "assets/assets.h"
#include "font/bitmap_font.h"
#include "inprocess.h"
#include "platform/dos.h"

namespace mirelok {
namespace {

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StartRun();
    font.Init(FontData);
    std::memset(FrameBuffer, Fill, sizeof FrameBuffer);
  }
  static constexpr std::uint8_t Fill = 200;  // a value no glyph uses
  // The columns of row y that hold anything but the fill value.
  std::string Columns(int y) {
    std::string out;
    for (int x = 0; x < ScreenWidth; ++x)
      out += FrameBuffer[y * ScreenWidth + x] == Fill ? '.' : '#';
    return out;
  }
  BitmapFont font;
};

TEST_F(FontTest, InitMeasuresTheBuiltInFont) {
  EXPECT_EQ(font.SpaceWidth, 14);
  EXPECT_EQ(font.MaxWidth, 17);
  EXPECT_EQ(font.Height, 32);
  for (int c = 'A'; c <= 'Z'; ++c) EXPECT_TRUE(font.HasGlyph(static_cast<std::uint8_t>(c)));
  for (int c = '0'; c <= '9'; ++c) EXPECT_TRUE(font.HasGlyph(static_cast<std::uint8_t>(c)));
  for (int c : {0, 32, 34, 97, 122}) EXPECT_FALSE(font.HasGlyph(static_cast<std::uint8_t>(c)));
}

TEST_F(FontTest, TextWidths) {
  EXPECT_EQ(font.TextWidth(ShortString::From("DONE!")), 79);
  EXPECT_EQ(font.TextWidth(ShortString::From("KEY IN A: NOT FOUND!")), 301);
  EXPECT_EQ(font.TextWidth(ShortString::From(".")), 5);
  EXPECT_EQ(font.TextWidth(ShortString::From("")), 0);
  EXPECT_EQ(font.TextWidth(ShortString::From("A  B")), 17 + 28 + 17);
  // Codes without a glyph, other than the blank, take no room.
  EXPECT_EQ(font.TextWidth(ShortString::From("DOne!")), font.TextWidth(ShortString::From("DO!")));
}

TEST_F(FontTest, WriteDrawsAnOpaqueBandAndClearsGaps) {
  font.Write(0, 155, ShortString::From("DONE!"));
  // 79 columns drawn on every row of the band, nothing beyond it or outside it.
  for (int y = 155; y < 187; ++y)
    EXPECT_EQ(Columns(y), std::string(79, '#') + std::string(241, '.'));
  EXPECT_EQ(Columns(154), std::string(320, '.'));
  EXPECT_EQ(Columns(187), std::string(320, '.'));
  for (int gap : {16, 33, 50, 67, 78}) {
    for (int y = 155; y < 187; ++y) EXPECT_EQ(FrameBuffer[y * ScreenWidth + gap], 0) << gap;
  }
}

TEST_F(FontTest, BlankClearsFromTheGapColumn) {
  font.Write(0, 155, ShortString::From("KEY IN"));
  // K, E, Y end at x = 51; the blank clears columns 50 to 64.
  for (int x = 50; x <= 64; ++x) EXPECT_EQ(FrameBuffer[160 * ScreenWidth + x], 0) << x;
}

TEST_F(FontTest, WriteMaskedKeepsTheBackground) {
  font.WriteMasked(0, 120, ShortString::From("O"));
  int kept = 0, ink = 0;
  for (int y = 120; y < 152; ++y) {
    for (int x = 0; x < 16; ++x) {
      const std::uint8_t p = FrameBuffer[y * ScreenWidth + x];
      kept += p == Fill;
      ink += p >= 1 && p <= 15;
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(ink, 0);
  EXPECT_EQ(FrameBuffer[120 * ScreenWidth + 16], Fill);  // no gap column is cleared
}

TEST_F(FontTest, ShorterTextLeavesTheTailOfALongerOne) {
  font.Write(0, 155, ShortString::From(".............................."));
  font.Write(0, 155, ShortString::From("00005C40"));
  const std::string row = Columns(170);
  EXPECT_EQ(row.substr(0, 150), std::string(150, '#'));
  EXPECT_EQ(row[150], '.');
}

TEST_F(FontTest, OverlongTextNeverWritesOutsideTheScreen) {
  // 255 wide glyphs from the bottom line run far past the right edge.
  // The glyphs that fit are drawn whole with their gap columns (17 wide, so
  // the 17 at x = 0 to 288 and the gap at 305); the one that would cross the
  // edge and all after it are dropped whole, and nothing wraps to another
  // row. The sanitizer build checks that nothing outside was touched.
  font.Write(0, 168, ShortString::From(std::string(255, '8')));
  // From the last row, 32 rows high: dropped whole.
  font.Write(300, 199, ShortString::From("WWW"));
  const std::string drawn = std::string(306, '#') + std::string(14, '.');
  for (int y = 168; y < ScreenHeight; ++y) EXPECT_EQ(Columns(y), drawn) << y;
  for (int y = 0; y < 168; ++y) EXPECT_EQ(Columns(y), std::string(ScreenWidth, '.')) << y;
}

// Rewrite over a text that Write drew must leave the very frame buffer that
// Write would: the countdowns, the password mask and the messages that
// follow them.
TEST_F(FontTest, RewriteEndsAsWriteWould) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"00008000", "00004000"},   // one digit, the same width
      {"0000C000", "00008000"},   // one digit of another width: the rest move
      {"00010000", "0000C000"},   // a carry changes several digits
      {"00005C40", "00000000"},   // the last, short block
      {"12345678", "1234"},       // shorter: the old tail stays, as with Write
      {"1234", "12345678"},       // longer
      {"", "FF"},                 // nothing before
      {"A B", "A  B"},            // blanks, which clear a box from the gap before
      {" AB", " AB"},             // a leading blank, and a text drawn again as it was
      {"DOne!", "DOnE!"},         // codes without a glyph take no room
      {"....", "WIPING KEY..."},  // one status after another
      {"..............................", "00005C40"},
  };
  static std::uint8_t expected[FrameBytes];
  for (const auto& c : cases) {
    const ShortString before = ShortString::From(c.before), after = ShortString::From(c.after);
    // Over a picture, so that a glyph left undrawn would show.
    for (int i = 0; i < FrameBytes; ++i) FrameBuffer[i] = static_cast<std::uint8_t>(i * 7 % 251);
    font.Write(3, 150, before);
    font.Write(3, 150, after);
    std::memcpy(expected, FrameBuffer, FrameBytes);
    for (int i = 0; i < FrameBytes; ++i) FrameBuffer[i] = static_cast<std::uint8_t>(i * 7 % 251);
    font.Write(3, 150, before);
    font.Rewrite(3, 150, before, after);
    EXPECT_EQ(std::memcmp(expected, FrameBuffer, FrameBytes), 0) << c.before << " -> " << c.after;
  }
}

}  // namespace
}  // namespace mirelok
