// Checks the built-in data blocks against their binary formats and fixed contents, and checks
// that mkassets refuses art that would break those formats.

#include "assets/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mirelok::FontData;
using mirelok::HelpPalette;
using mirelok::HelpScreen;
using mirelok::LogoPalette;
using mirelok::LogoPicture;

// Builds the value byte by byte, low byte first, so neither the alignment of p nor the machine's
// byte order matters. The bytes 0x37 0x01 give 311.
unsigned Le16(const std::uint8_t* p) {
  return p[0] | (p[1] << 8);
}
// The top byte is made unsigned before its shift, because 0x80 or more shifted by 24 would not fit
// a signed int.
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The font block opens with 256 offsets of four bytes, counted from the start of the block; 0
// means no glyph. The entry of 'A' (65) lies at byte 260. A code above 255 would read glyph data
// instead.
std::uint32_t GlyphOffset(int code) {
  return Le32(FontData + 4 * code);
}

// The glyph widths the font must provide; every other code has no glyph.
std::map<int, unsigned> ExpectedWidths() {
  // Eight marks here, ten digits and 26 letters below make 44 glyphs, and their widths add up to
  // 76 + 160 + 406 = 642, the totals that the first font test expects.
  std::map<int, unsigned> widths = {{'!', 10}, {',', 5}, {'-', 16}, {'.', 4},
                                    {'/', 16}, {':', 5}, {';', 5},  {'?', 15}};
  for (int c = '0'; c <= '9'; ++c) widths[c] = c == '1' ? 15 : c == '8' ? 17 : 16;
  for (int c = 'A'; c <= 'Z'; ++c) widths[c] = c == 'I' ? 6 : 16;
  return widths;
}

// ---------------------------------------------------------------------------------------------
// Font

TEST(FontData, OffsetTableHasExactlyTheCatalogueGlyphs) {
  std::map<int, unsigned> expected = ExpectedWidths();
  ASSERT_EQ(expected.size(), 44u);
  unsigned count = 0, sum = 0, widest = 0;
  for (int code = 0; code < 256; ++code) {
    std::uint32_t offset = GlyphOffset(code);
    auto it = expected.find(code);
    if (it == expected.end()) {
      EXPECT_EQ(offset, 0u) << "code " << code << " must have no glyph";
      continue;
    }
    ASSERT_NE(offset, 0u) << "code " << code << " needs a glyph";
    ASSERT_LE(offset + 4, mirelok::FontDataBytes);
    EXPECT_EQ(Le16(FontData + offset), it->second) << "width of '" << char(code) << "'";
    EXPECT_EQ(Le16(FontData + offset + 2), 32u) << "height of '" << char(code) << "'";
    ++count;
    sum += Le16(FontData + offset);
    widest = std::max(widest, Le16(FontData + offset));
  }
  EXPECT_EQ(count, 44u);
  EXPECT_EQ(sum, 642u);
  EXPECT_EQ(sum / count, 14u);  // the advance of a blank
  EXPECT_EQ(widest, 17u);
  for (int code : {0x00, 0x20, 0x22, 0x40, 0x5B, 0x61, 0x7A, 0xFF}) {
    EXPECT_EQ(GlyphOffset(code), 0u) << "code " << code;
  }
}

// The first glyph starts at 1024, right after the 256 offsets. Before 'A' stand 18 glyphs whose
// widths add up to 236, so it starts at 1024 + 18 * 4 + 236 * 32 = 8648. Walking the codes with
// `next` as the place due rules out both gaps and overlaps.
TEST(FontData, GlyphsFollowTheTableInCodeOrderWithoutGaps) {
  EXPECT_EQ(GlyphOffset('!'), 1024u);
  EXPECT_EQ(GlyphOffset('A'), 8648u);
  EXPECT_EQ(GlyphOffset('Z'), 21228u);
  std::uint32_t next = 1024;
  for (int code = 0; code < 256; ++code) {
    std::uint32_t offset = GlyphOffset(code);
    if (offset == 0) continue;
    ASSERT_EQ(offset, next) << "glyph of code " << code;
    // Four header bytes and one byte a pixel: '!' is 10 by 32, so the comma is due at 1024 + 4 +
    // 320 = 1348.
    next = offset + 4 + Le16(FontData + offset) * Le16(FontData + offset + 2);
  }
  EXPECT_EQ(next, mirelok::FontDataBytes);
}

// Pixels are palette indices: 0 is no ink, 1 to 8 are the blues and 9 to 15 the greens that the
// LogoPalette ramp test checks. In each half of the glyph, at most a fifth of the ink may have the
// other hue.
TEST(FontData, GlyphsAreInkedGreenAboveAndBlueBelow) {
  for (const auto& [code, width] : ExpectedWidths()) {
    const std::uint8_t* pixels = FontData + GlyphOffset(code) + 4;
    int ink = 0, upper = 0, upper_green = 0, lower = 0, lower_blue = 0;
    for (int y = 0; y < 32; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        std::uint8_t p = pixels[y * width + x];
        ASSERT_LE(p, 15) << "'" << char(code) << "' at " << x << "," << y;
        if (p == 0) continue;
        ++ink;
        if (y < 16) {
          ++upper;
          upper_green += p >= 9;
        } else {
          ++lower;
          lower_blue += p <= 8;
        }
      }
    }
    EXPECT_GT(ink, 0) << "'" << char(code) << "' is empty";
    // Scaled so that 80 percent is compared in whole numbers: 50 inked pixels need 40 green ones.
    // A half without ink passes as 0 >= 0, so a low mark needs no upper ink.
    EXPECT_GE(upper_green * 10, upper * 8) << "'" << char(code) << "' upper rows";
    EXPECT_GE(lower_blue * 10, lower * 8) << "'" << char(code) << "' lower rows";
  }
}

// ---------------------------------------------------------------------------------------------
// Logo

constexpr int LogoWidth = 311;
constexpr int LogoHeight = 113;

// Two 16-bit sizes take four bytes, then come rows of 311 bytes, top row first: pixel (0, 1) is
// byte 315. The range is not checked, so callers must keep x and y inside the picture.
std::uint8_t LogoPixel(int x, int y) {
  return LogoPicture[4 + y * LogoWidth + x];
}

TEST(LogoPicture, IsA311By113PictureOfLogoColoursFramedByTheBackdrop) {
  // A wrong size stops the test here, because LogoPixel steps by LogoWidth and not by the width in
  // the header.
  ASSERT_EQ(Le16(LogoPicture), 311u);
  ASSERT_EQ(Le16(LogoPicture + 2), 113u);
  for (int y = 0; y < LogoHeight; ++y) {
    for (int x = 0; x < LogoWidth; ++x) {
      ASSERT_GE(LogoPixel(x, y), 16) << x << "," << y;
      ASSERT_LE(LogoPixel(x, y), 45) << x << "," << y;
    }
  }
  for (int x = 0; x < LogoWidth; ++x) EXPECT_EQ(LogoPixel(x, 0), 16) << "top row, column " << x;
  for (int y = 0; y < LogoHeight; ++y) {
    EXPECT_EQ(LogoPixel(0, y), 16) << "left column, row " << y;
    EXPECT_EQ(LogoPixel(LogoWidth - 1, y), 16) << "right column, row " << y;
  }
}

TEST(LogoPicture, DrawsAWideShadedNameInChromeAndGold) {
  std::map<int, int> uses;
  // The box starts inside out, so the first pixel that is not backdrop sets all four sides. A
  // picture of backdrop alone leaves left at 311, which fails the limit below.
  int left = LogoWidth, right = -1, top = LogoHeight, bottom = -1;
  for (int y = 0; y < LogoHeight; ++y) {
    for (int x = 0; x < LogoWidth; ++x) {
      int p = LogoPixel(x, y);
      ++uses[p];
      if (p == 16) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  auto count = [&](int first, int last) {
    int n = 0;
    for (int c = first; c <= last; ++c) n += uses[c];
    return n;
  };
  EXPECT_GT(count(17, 29), 3000) << "grey-blue chrome";
  EXPECT_GT(count(30, 31), 100) << "near-white highlights";
  EXPECT_GT(count(33, 44), 1000) << "gold ramp";
  EXPECT_GT(uses[16], LogoWidth * LogoHeight / 4) << "backdrop";
  // Collects the distinct shades in use. One flat index could pass the pixel count above but not
  // this check.
  std::set<int> ramp;
  for (int c = 17; c <= 29; ++c)
    if (uses[c] > 0) ramp.insert(c);
  EXPECT_GE(ramp.size(), 8u) << "chrome must be shaded, not flat";
  EXPECT_LT(left, 30);
  EXPECT_GT(right, LogoWidth - 30);
  EXPECT_GT(bottom - top, 60);
}

// ---------------------------------------------------------------------------------------------
// Palettes

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
Rgb Entry(const std::uint8_t* palette, int i) {
  return {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
}
// A plain sum, enough to order the shades of one ramp. With six-bit components it peaks at 189, so
// the near-white limit of 170 lies close to the top.
int Brightness(Rgb c) {
  return c.r + c.g + c.b;
}

TEST(LogoPalette, FixedEntriesAndSixBitRange) {
  EXPECT_EQ(Entry(LogoPalette, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(Entry(LogoPalette, 16), (Rgb{8, 4, 12}));
  EXPECT_EQ(Entry(LogoPalette, 45), (Rgb{4, 4, 8}));
  // The fades step every component by one per frame, so the brightest must be exactly 63.
  EXPECT_LE(*std::max_element(LogoPalette, LogoPalette + 768), 63);
  EXPECT_EQ(*std::max_element(LogoPalette, LogoPalette + 768), 63);
}

TEST(LogoPalette, RampsHaveTheirHuesAndRunLightToDark) {
  for (int i = 1; i <= 8; ++i) {
    Rgb c = Entry(LogoPalette, i);
    EXPECT_GT(c.b, std::max(c.r, c.g)) << "entry " << i << " should be blue";
  }
  for (int i = 9; i <= 15; ++i) {
    Rgb c = Entry(LogoPalette, i);
    EXPECT_GE(c.g, std::max(c.r, c.b)) << "entry " << i << " should be teal green";
  }
  // Each entry is compared with the next one, so the loop ends at 28 and entry 29 is still
  // covered.
  for (int i = 17; i < 29; ++i) {
    EXPECT_GT(Brightness(Entry(LogoPalette, i)), Brightness(Entry(LogoPalette, i + 1)))
        << "grey-blue ramp at " << i;
  }
  for (int i = 33; i < 44; ++i) {
    EXPECT_GT(Brightness(Entry(LogoPalette, i)), Brightness(Entry(LogoPalette, i + 1)))
        << "gold ramp at " << i;
    EXPECT_GT(Entry(LogoPalette, i).r, Entry(LogoPalette, i).b) << "gold ramp at " << i;
  }
  for (int i : {30, 31}) EXPECT_GT(Brightness(Entry(LogoPalette, i)), 170) << "near-white " << i;
}

// The index is a six-bit EGA colour: bits 0 to 2 add 42 to blue, green and red, and bits 3 to 5
// add 21 to the same three. Entry 20 is 4 + 16, which gives red 42 and green 21. No six-bit index
// reaches 64 or above.
TEST(HelpPalette, HoldsTheEgaColoursThenBlack) {
  const std::map<int, Rgb> cases = {{0, {0, 0, 0}},     {6, {42, 42, 0}},   {7, {42, 42, 42}},
                                    {20, {42, 21, 0}},  {56, {21, 21, 21}}, {60, {63, 21, 21}},
                                    {62, {63, 63, 21}}, {63, {63, 63, 63}}, {1, {0, 0, 42}},
                                    {9, {0, 0, 63}},    {36, {63, 0, 0}},   {18, {0, 63, 0}}};
  for (const auto& [index, colour] : cases) {
    EXPECT_EQ(Entry(HelpPalette, index), colour) << "entry " << index;
  }
  for (int i = 64; i < 256; ++i) EXPECT_EQ(Entry(HelpPalette, i), (Rgb{0, 0, 0})) << "entry " << i;
}

// ---------------------------------------------------------------------------------------------
// Help screen

std::uint8_t Char(int row, int column) {
  // Cells follow a six-byte header as pairs of character and attribute, 80 to a row. Cell (1, 0)
  // has its character at 6 + 160 = 166 and its attribute at 167.
  return HelpScreen[6 + 2 * (row * 80 + column)];
}
std::uint8_t Attr(int row, int column) {
  return HelpScreen[7 + 2 * (row * 80 + column)];
}

TEST(HelpScreen, HeaderAndAttributes) {
  EXPECT_EQ(Le16(HelpScreen), 80u);
  EXPECT_EQ(Le16(HelpScreen + 2), 25u);
  EXPECT_EQ(Le16(HelpScreen + 4), 4000u);
  // All of these have zero in the upper four bits, so the background is black throughout.
  const std::set<int> allowed = {0x00, 0x07, 0x08, 0x0C, 0x0E, 0x0F};
  for (int row = 0; row < 25; ++row)
    for (int column = 0; column < 80; ++column)
      EXPECT_TRUE(allowed.count(Attr(row, column)))
          << "attribute " << int(Attr(row, column)) << " at " << row << "," << column;
  // The cursor takes the colour of cell (0, 0), which must stay black on black.
  for (int column = 0; column < 7; ++column) EXPECT_EQ(Attr(0, column), 0x00) << column;
  EXPECT_EQ(Char(0, 79), 0x20);
  EXPECT_EQ(Attr(0, 79), 0x00);
}

// 0xC4 is the horizontal line of code page 437. From either edge the attributes run 0x0F, 0x07 and
// then 0x08, which holds for columns 2 to 77.
TEST(HelpScreen, RulesFadeOutAtBothEnds) {
  for (int row : {1, 22}) {
    for (int column = 0; column < 80; ++column) {
      EXPECT_EQ(Char(row, column), 0xC4) << row << "," << column;
      int expected = (column == 0 || column == 79)   ? 0x0F
                     : (column == 1 || column == 78) ? 0x07
                                                     : 0x08;
      EXPECT_EQ(Attr(row, column), expected) << row << "," << column;
    }
  }
}

// A run of cells in one row that share an attribute. The text holds code page 437 bytes, so its
// size is its width in columns.
struct Piece {
  int column;
  std::uint8_t attr;
  std::string text;
};

// Every cell of the row must hold the pieces' bytes in their attributes and blanks elsewhere.
void ExpectRow(int row, const std::vector<Piece>& pieces) {
  // An attribute of -1 leaves the cell's colour unchecked, as for the blanks between pieces.
  // Spaces inside a piece do carry its attribute and are checked.
  std::string chars(80, ' ');
  std::vector<int> attrs(80, -1);
  for (const Piece& piece : pieces) {
    for (std::size_t k = 0; k < piece.text.size(); ++k) {
      // The end of the row is not checked here, so column plus text size must stay within 80.
      // Where pieces overlap, the later one wins.
      chars[piece.column + k] = piece.text[k];
      attrs[piece.column + k] = piece.attr;
    }
  }
  for (int column = 0; column < 80; ++column) {
    // Plain char may be signed, which would make 0x98 compare as -104 against 152; the cast puts
    // both sides in the same range.
    EXPECT_EQ(Char(row, column), static_cast<std::uint8_t>(chars[column]))
        << "row " << row << ", column " << column;
    if (attrs[column] >= 0) {
      EXPECT_EQ(Attr(row, column), attrs[column]) << "row " << row << ", column " << column;
    }
  }
}

TEST(HelpScreen, FixedRowsHoldTheirExactBytes) {
  ExpectRow(4, {{0, 0x08, "s\x98ntax:"},
                {8, 0x0E, "MIRELOK1"},
                {17, 0x08, "[filename] [switch [switch [...]]]"}});
  ExpectRow(11, {{1, 0x08, "/"},
                 {2, 0x0E, "PASSWORD"},
                 {10, 0x08, ":xxxx  crypts the file with a userdefined password \"xxxx\"."}});
  ExpectRow(17, {{1, 0x08, "/"},
                 {2, 0x0E, "WiPEKEY"},
                 {17, 0x08, "will cause MIRELOK1 to wipe the key from disk after cryption."}});
  ExpectRow(18, {{17, 0x08, "you might want to consider having a backup \xF0(|8-)"}});
  // The literal is split because a hex escape takes in every hex digit after it: without the
  // split, the C of CRYPT would join the number. Code 0xFF looks blank but is not 0x20, and the
  // test tells them apart.
  ExpectRow(21, {{11, 0x08,
                  "JUST\xFF"
                  "CRYPT\xFF"
                  "A\xFF"
                  "CRYPTED\xFF"
                  "FiLE\xFF"
                  "AGAiN TO\xFF"
                  "GET\xFF"
                  "THE\xFF"
                  "ORiGINAL\xFF"
                  "FiLE!"}});
  for (int row : {3, 5, 7, 20}) ExpectRow(row, {});
}

// The title and release rows fade in and out over two cells at each end and show the rest
// white, except the author's handle in light red.
TEST(HelpScreen, TitleAndReleaseRowsAreShaded) {
  struct Span {
    int row, first, last;
  };
  // Each span is a row with its first and last visible column. The checks that both ends are not
  // blank tie the fade to the text itself; the inner loop covers the middle, columns 17 to 60 in
  // row 0.
  for (Span span : {Span{0, 15, 62}, Span{2, 3, 77}}) {
    EXPECT_EQ(Attr(span.row, span.first), 0x08) << "row " << span.row;
    EXPECT_EQ(Attr(span.row, span.first + 1), 0x07) << "row " << span.row;
    EXPECT_EQ(Attr(span.row, span.last - 1), 0x07) << "row " << span.row;
    EXPECT_EQ(Attr(span.row, span.last), 0x08) << "row " << span.row;
    EXPECT_NE(Char(span.row, span.first), 0x20) << "row " << span.row;
    EXPECT_NE(Char(span.row, span.last), 0x20) << "row " << span.row;
    for (int column = span.first + 2; column < span.last - 1; ++column) {
      EXPECT_TRUE(Attr(span.row, column) == 0x0F || Attr(span.row, column) == 0x0C)
          << span.row << "," << column;
    }
  }
  std::string title;
  for (int column = 15; column <= 62; ++column)
    if (Attr(0, column) == 0x0C) title += static_cast<char>(Char(0, column));
  EXPECT_EQ(title, "VELD");
}

// Blanks are skipped, as their attribute shows no text colour. The red characters are joined from
// left to right, so row 23 must hold the handle and no other red text, and row 24 none.
TEST(HelpScreen, ContactRowsAreDarkGreyWithTheHandleInRed) {
  for (int row : {23, 24}) {
    std::string red;
    for (int column = 0; column < 80; ++column) {
      if (Char(row, column) == 0x20) continue;
      EXPECT_GE(column, 8) << "row " << row;
      if (Attr(row, column) == 0x0C) {
        red += static_cast<char>(Char(row, column));
      } else {
        EXPECT_EQ(Attr(row, column), 0x08) << row << "," << column;
      }
    }
    EXPECT_EQ(red, row == 23 ? "VELD" : "") << "row " << row;
  }
}

// ---------------------------------------------------------------------------------------------
// Text-mode font

// Every code has a glyph of its own except the three blanks (0x00, 0x20 and 0xFF); the
// horizontal lines reach both edges of the cell, so that a rule is unbroken.
TEST(VgaFont, EveryCodeButTheBlanksHasInkAndLinesJoin) {
  for (int code = 0; code < 256; ++code) {
    // A glyph is 16 bytes, one for each row of eight pixels, so the glyph of 0x41 starts at byte
    // 1040.
    const std::uint8_t* rows = mirelok::VgaFont + 16 * code;
    const bool blank = std::all_of(rows, rows + 16, [](std::uint8_t r) { return r == 0; });
    EXPECT_EQ(blank, code == 0x00 || code == 0x20 || code == 0xFF) << code;
  }
  for (int code : {0xC4, 0xCD, 0xC5, 0xC2, 0xCB}) {
    const std::uint8_t* rows = mirelok::VgaFont + 16 * code;
    EXPECT_TRUE(std::any_of(rows, rows + 16, [](std::uint8_t r) { return r == 0xFF; })) << code;
  }
}

// ---------------------------------------------------------------------------------------------
// The generator's checks: broken art must stop the build with a message.

namespace fs = std::filesystem;

// Binary mode keeps line ends as stored. A file that cannot be opened gives an empty string and no
// error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One edit to one art file and the complaint it must cause. The name goes into a folder name and
// the test's name, so it must be unique and use only letters, digits and underscores.
struct BrokenArt {
  const char* name;
  const char* file;  // which art file to change
  const char* from;
  const char* to;
  const char* reason;  // part of the message mkassets must give
};

// Googletest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const BrokenArt& change, std::ostream* out) {
  *out << change.name;
}

// Run takes the change as an argument and not from GetParam, because a TEST_F without a parameter
// shares this fixture.
class Generator : public ::testing::TestWithParam<BrokenArt> {
 protected:
  // Copies the art into a scratch folder, applies the change and runs mkassets on the copy.
  int Run(const BrokenArt& change, std::string& messages) {
    fs::path dir = fs::temp_directory_path() /
                   ("mkassets_test_" + std::string(change.name) + "_" +
                    std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(dir);
    for (const char* file : {"font.txt", "logo.txt", "help.txt", "vga_font.txt"}) {
      std::string text = ReadText(fs::path(MIRELOK_ASSET_DIR) / file);
      if (std::string(file) == change.file) {
        // Only the first occurrence is changed. A text that is not in the art is reported, as
        // mkassets would otherwise run on unbroken art.
        std::size_t at = text.find(change.from);
        EXPECT_NE(at, std::string::npos) << "test change does not apply: " << change.from;
        if (at != std::string::npos) text.replace(at, std::string(change.from).size(), change.to);
      }
      // The unnamed stream closes at the end of this statement, so the file is fully written
      // before mkassets starts.
      std::ofstream(dir / file, std::ios::binary) << text;
    }
    // mkassets takes the four art files in this order, then the output path. The quotes allow
    // spaces in the paths.
    std::string command = std::string("\"") + MKASSETS_PATH + "\" \"" +
                          (dir / "font.txt").string() + "\" \"" + (dir / "logo.txt").string() +
                          "\" \"" + (dir / "help.txt").string() + "\" \"" +
                          (dir / "vga_font.txt").string() + "\" \"" + (dir / "out.cpp").string() +
                          "\" 2> \"" + (dir / "err.txt").string() + "\"";
    int status = std::system(command.c_str());
    // Must come before the folder is removed, since err.txt lies in it.
    messages = ReadText(dir / "err.txt");
    fs::remove_all(dir);
    return status;
  }
};

TEST_F(Generator, AcceptsTheShippedArt) {
  std::string messages;
  EXPECT_EQ(Run({"none", "", "", "", ""}, messages), 0) << messages;
  EXPECT_EQ(messages, "");
}

TEST_P(Generator, RejectsBrokenArt) {
  std::string messages;
  EXPECT_NE(Run(GetParam(), messages), 0);
  EXPECT_NE(messages.find("error"), std::string::npos) << messages;
  EXPECT_NE(messages.find(GetParam().file), std::string::npos) << messages;
  EXPECT_NE(messages.find(GetParam().reason), std::string::npos) << messages;
}

// Deleting one row of code 00 leaves 15, hence "has 15 rows". Moving a piece in row 4 from column
// 17 to 15 runs into MIRELOK1, which covers columns 8 to 15. Renaming the Z glyph gives '!' a
// second one. When the art changes, each `from` text must still occur in it. The doubled
// backslashes match escapes as spelled in help.txt, not the bytes they stand for.
INSTANTIATE_TEST_SUITE_P(
    Art, Generator,
    ::testing::Values(
        BrokenArt{"glyph_width", "font.txt", "glyph I 6", "glyph I 8", "must be 6 pixels wide"},
        BrokenArt{"glyph_row_long", "font.txt", "glyph . 4\n..\n", "glyph . 4\n...\n",
                  "rows of 2 characters"},
        BrokenArt{"glyph_row_missing", "font.txt", "glyph ! 10\n.....\n", "glyph ! 10\n",
                  "15 art rows"},
        BrokenArt{"glyph_bad_char", "font.txt", "glyph . 4\n..\n", "glyph . 4\n.x\n",
                  "unexpected character 'x'"},
        BrokenArt{"glyph_unknown", "font.txt", "glyph Z 16", "glyph z 16",
                  "no place for a glyph 'z'"},
        BrokenArt{"glyph_duplicate", "font.txt", "glyph Z 16", "glyph ! 10",
                  "second glyph for '!'"},
        BrokenArt{"logo_size", "logo.txt", "canvas 311 113", "canvas 311 112", "311 x 113"},
        BrokenArt{"logo_off_canvas", "logo.txt", "tag 2 right 97", "tag 2 right 99",
                  "off the canvas"},
        BrokenArt{"logo_letter_rows", "logo.txt", "letter I\n###\n", "letter I\n",
                  "same number of rows"},
        BrokenArt{"help_attribute", "help.txt", "4 8 0E", "4 8 1E", "1E is not used"},
        BrokenArt{"help_overlap", "help.txt", "4 17 08", "4 15 08", "overlaps"},
        BrokenArt{"help_past_edge", "help.txt", "19 17 08", "19 60 08", "past column 79"},
        BrokenArt{"vga_code_order", "vga_font.txt", "code 42 U+0042", "code 43 U+0042",
                  "expected code 42, not 43"},
        BrokenArt{"vga_row_long", "vga_font.txt", "code 00 U+0000\n........\n",
                  "code 00 U+0000\n.........\n", "rows must be 8 characters"},
        BrokenArt{"vga_row_missing", "vga_font.txt", "code 00 U+0000\n........\n",
                  "code 00 U+0000\n", "has 15 rows"},
        BrokenArt{"vga_unknown_character", "vga_font.txt", "code 00 U+0000\n........\n",
                  "code 00 U+0000\n...x....\n", "unexpected character 'x'"},
        BrokenArt{"help_bad_escape", "help.txt", "s\\x98ntax", "s\\x9ntax", "escape"}),
    [](const ::testing::TestParamInfo<BrokenArt>& info) { return std::string(info.param.name); });

}  // namespace
