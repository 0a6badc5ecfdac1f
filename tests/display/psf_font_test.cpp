// The text-mode font: the built-in VGA font on the help screen, and PSF
// fonts given with --font, well-formed and malformed.
#include "display/psf_font.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "run.h"

namespace mirelok::host {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RunMirelok;
using testing::TempDir;

// The rows of glyph g in the fonts made here: a pattern no built-in glyph has.
std::uint8_t GlyphByte(std::size_t g, int row) {
  // The result is cut to 8 bits, so the pattern repeats every 16 glyphs: glyph 1, row 2 gives 0x81
  // ^ 0x12 = 0x93, and so does glyph 17. Only glyphs whose indices differ modulo 16 can be told
  // apart.
  return static_cast<std::uint8_t>(0x81 ^ (g * 16 + row));
}

void Put32(Bytes& out, std::uint32_t v) {
  // The low byte goes first, as PSF2 stores its numbers: 32 becomes 20 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The defaults describe a sound 8 x 16 font with a Unicode table (flags 1), so a test names only
// the fields it changes. Designated initializers must keep this order. The count starts at 0,
// which the decoder refuses, so a usable font has to set it.
struct Psf2Header {
  std::uint32_t version = 0, headerSize = 32, flags = 1, count = 0, charSize = 16, height = 16,
                width = 8;
};

// A PSF2 font: the header, `glyphs` glyphs of 16 bytes, then `table`.
Bytes Psf2(Psf2Header h, std::size_t glyphs, const std::string& table = "") {
  Bytes out = {0x72, 0xB5, 0x4A, 0x86};
  // With the 4 magic bytes these seven fields make 4 + 7 * 4 = 32 bytes, the default header size.
  // They must go out in file order.
  for (std::uint32_t v : {h.version, h.headerSize, h.flags, h.count, h.charSize, h.height, h.width})
    Put32(out, v);
  // The glyph data follows the argument, not h.count or h.charSize, which lets a header promise
  // more than the file holds.
  for (std::size_t g = 0; g < glyphs; ++g)
    for (int r = 0; r < 16; ++r) out.push_back(GlyphByte(g, r));
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

// A PSF1 font: mode, height, `glyphs` glyphs of `height` bytes, then a table
// of 16-bit entries.
Bytes Psf1(std::uint8_t mode, std::uint8_t height, std::size_t glyphs,
           const std::vector<std::uint16_t>& table = {}) {
  // In the mode byte, bit 0 means 512 glyphs instead of 256 and bit 1 means a Unicode table
  // follows. Nothing here ties `glyphs` or `table` to it.
  Bytes out = {0x36, 0x04, mode, height};
  for (std::size_t g = 0; g < glyphs; ++g)
    for (int r = 0; r < height; ++r) out.push_back(GlyphByte(g, r));
  for (std::uint16_t v : table)
    out.insert(out.end(), {std::uint8_t(v & 0xFF), std::uint8_t(v >> 8)});
  return out;
}

// One PSF1 table entry for every glyph, each the code's own character.
std::vector<std::uint16_t> Psf1Table(std::size_t glyphs) {
  std::vector<std::uint16_t> table;
  // 0xFFFF ends a glyph's entry, so each glyph takes two values, or 4 bytes in the file.
  for (std::size_t g = 0; g < glyphs; ++g) table.insert(table.end(), {std::uint16_t(g), 0xFFFF});
  return table;
}

Bytes Gzip(const Bytes& data) {
  z_stream z = {};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound is asked for after deflateInit2 because it depends on those settings. It makes room
  // for everything in the single Z_FINISH call below.
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool Decode(const Bytes& data, TextFont& font, std::string& error) {
  return DecodeTextFont(data.data(), data.size(), font, error);
}

// Compares all 16 rows at `code` with the pattern of the font file's glyph g; the two numbers
// differ whenever a table maps the glyph elsewhere.
bool IsGlyph(const TextFont& font, int code, std::size_t g) {
  for (int r = 0; r < 16; ++r)
    if (font.rows[code][r] != GlyphByte(g, r)) return false;
  return true;
}

bool IsBuiltIn(const TextFont& font, int code) {
  // The built-in font holds 16 bytes per code, in code order: 'B' (66) starts at byte 1,056.
  return std::memcmp(font.rows[code], VgaFont + 16 * code, 16) == 0;
}

struct Malformed {
  const char* name;
  Bytes data;
  // A part of the expected message, not the whole of it.
  const char* reason;
};

std::vector<Malformed> MalformedFonts() {
  // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
  // and "B" is one.
  const Bytes good = Psf2({.count = 2}, 2,
                          "A\xFF"
                          "B\xFF");
  Bytes damaged = Gzip(good);
  // The middle byte lies in the compressed data, past the 10-byte gzip header and before the
  // 8-byte trailer.
  damaged[damaged.size() / 2] ^= 0xFF;
  Bytes cut = Gzip(good);
  // Twelve bytes take away the 8-byte trailer and the last 4 bytes of compressed data.
  cut.resize(cut.size() - 12);
  Bytes tooLarge = good;
  tooLarge.resize(MaxFontFileBytes + 1);
  // Some cases target arithmetic. Mode 3 promises 512 * 16 = 8,192 bytes of glyphs, but 4,096 and
  // a 1,024-byte table follow. In the overflow case, width + 7 wraps to 6 in 32 bits, giving 0
  // bytes a row and so a matching character size of 0. The huge count times 16, plus the 32-byte
  // header, would wrap to 16 and seem to fit. The 16-wide font is consistent in itself (2 * 16 =
  // 32 bytes), so only its dimensions are wrong. The 2 MiB of zeros pack small, so the limit must
  // hold for unpacked data too.
  return {
      {"empty", {}, "not a PSF font"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "not a PSF font"},
      {"psf1_no_glyphs", Psf1(0, 16, 0), "run past the end"},
      {"psf1_8_high", Psf1(2, 8, 256, Psf1Table(256)), "8 x 8 pixels, not 8 x 16"},
      {"psf1_512_glyphs_of_256", Psf1(3, 16, 256, Psf1Table(256)), "run past the end"},
      {"psf1_table_cut_short", Psf1(2, 16, 256, Psf1Table(100)), "table is cut short"},
      {"psf2_header_cut_short", Bytes(good.begin(), good.begin() + 20), "header is cut short"},
      {"psf2_version_1", Psf2({.version = 1, .count = 1}, 1, "A\xFF"), "version 1"},
      {"psf2_header_size_16", Psf2({.headerSize = 16, .count = 1}, 1, "A\xFF"), "header size 16"},
      {"psf2_header_past_the_end", Psf2({.headerSize = 4096, .count = 1}, 1, "A\xFF"),
       "header size 4096"},
      {"psf2_char_size_1", Psf2({.count = 1, .charSize = 1}, 1, "A\xFF"), "character size 1"},
      {"psf2_char_size_overflow",
       Psf2({.count = 1, .charSize = 0, .height = 0x80000000u, .width = 0xFFFFFFFFu}, 1),
       "character size 0"},
      {"psf2_16_wide", Psf2({.count = 1, .charSize = 32, .width = 16}, 2, "A\xFF"),
       "16 x 16 pixels, not 8 x 16"},
      {"psf2_no_glyphs", Psf2({.count = 0}, 0), "no glyphs"},
      {"psf2_count_past_the_end", Psf2({.count = 3}, 2), "run past the end"},
      {"psf2_count_huge", Psf2({.count = 0xFFFFFFFFu}, 2), "run past the end"},
      {"psf2_table_cut_short", Psf2({.count = 2}, 2, "A"), "table is cut short"},
      {"psf2_table_missing", Psf2({.count = 2}, 2), "table is cut short"},
      {"gzip_damaged", damaged, "damaged gzip data"},
      {"gzip_cut_short", cut, "gzip data is cut short"},
      {"gzip_unpacks_too_large", Gzip(Bytes(2 << 20, 0)), "more than 1 MiB"},
      {"file_too_large", tooLarge, "larger than 1 MiB"},
  };
}

TEST(PsfFont, MalformedFontsAreRefusedWithAReason) {
  for (const Malformed& m : MalformedFonts()) {
    TextFont font;
    std::string error;
    EXPECT_FALSE(Decode(m.data, font, error)) << m.name;
    EXPECT_NE(error.find(m.reason), std::string::npos) << m.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << m.name;
  }
}

TEST(PsfFont, TheUnicodeTablePicksTheGlyphsAndTheRestStayBuiltIn) {
  // Glyph 0 is "A"; glyph 1 is U+263A (code 1) with a sequence "B" + U+0301
  // that names no single character; glyph 2 is a stray byte and then "C";
  // glyph 3 is "A" again, which the first glyph keeps.
  const std::string table =
      "A\xFF"
      "\xE2\x98\xBA\xFE"
      "B\xCC\x81\xFF"
      "\x80"
      "C\xFF"
      "A\xFF";
  // The same table in PSF1 form: 0xFFFE opens a sequence, as 0xFE does in PSF2, and the lone
  // surrogate 0xD800 plays the stray byte.
  const std::vector<std::uint16_t> table1 = {'A',    0xFFFF, 0x263A, 0xFFFE, 'B', 0x0301,
                                             0xFFFF, 0xD800, 'C',    0xFFFF, 'A', 0xFFFF};
  std::vector<std::uint16_t> padded = table1;
  // Mode 2 means 256 glyphs, and each needs its end mark, or the table would count as cut short.
  for (int g = 4; g < 256; ++g) padded.push_back(0xFFFF);  // glyphs with no character
  for (const Bytes& data : {Psf2({.count = 4}, 4, table), Psf1(2, 16, 256, padded),
                            Gzip(Psf2({.count = 4}, 4, table))}) {
    TextFont font;
    std::string error;
    ASSERT_TRUE(Decode(data, font, error)) << error;
    EXPECT_TRUE(IsGlyph(font, 'A', 0));
    EXPECT_TRUE(IsGlyph(font, 0x01, 1));
    EXPECT_TRUE(IsGlyph(font, 'C', 2));
    // "B" occurs only inside the sequence, so it must not take glyph 1.
    for (int code : {0x00, int{'B'}, int{'Z'}, 0x20, 0xC4, 0xFF})
      EXPECT_TRUE(IsBuiltIn(font, code)) << code;
  }
}

TEST(PsfFont, WithoutATableTheGlyphsAreTakenInCodeOrder) {
  TextFont font;
  std::string error;
  ASSERT_TRUE(Decode(Psf1(1, 16, 512), font, error)) << error;
  // Of the 512 glyphs only the first 256 have a code to go to.
  for (int code = 0; code < 256; ++code) ASSERT_TRUE(IsGlyph(font, code, code)) << code;
  // The same TextFont is used again on purpose: code 3 held a glyph of the font before, and must
  // be built-in again after this decode.
  ASSERT_TRUE(Decode(Psf2({.flags = 0, .count = 3}, 3), font, error)) << error;
  EXPECT_TRUE(IsGlyph(font, 2, 2));
  EXPECT_TRUE(IsBuiltIn(font, 3));
}

TEST(PsfFont, GzipMembersOneAfterAnotherAreOneFile) {
  const Bytes font = Psf2({.count = 1}, 1, "A\xFF");
  // The cut at byte 10 falls inside the 32-byte header, so neither member is a font by itself.
  Bytes data = Gzip(Bytes(font.begin(), font.begin() + 10));
  const Bytes second = Gzip(Bytes(font.begin() + 10, font.end()));
  data.insert(data.end(), second.begin(), second.end());
  TextFont decoded;
  std::string error;
  ASSERT_TRUE(Decode(data, decoded, error)) << error;
  EXPECT_TRUE(IsGlyph(decoded, 'A', 0));
}

// ---------------------------------------------------------------------------------------------
// Through the binary: the help screen as a screenshot.

// The 9 x 16 pixels of the cell at (row, column): true where the foreground shows.
std::vector<bool> CellInk(const testing::Image& s, int row, int column) {
  std::vector<bool> ink;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 9; ++x) {
      // Three bytes a pixel, 720 pixels a row: the cell at row 4, column 8 starts at pixel 64 *
      // 720 + 72 = 46,152, byte 138,456. Any colour but black counts as ink, so the cell needs a
      // black background.
      const std::uint8_t* p = &s.pixels[3 * ((row * 16 + y) * 720 + column * 9 + x)];
      ink.push_back(p[0] != 0 || p[1] != 0 || p[2] != 0);
    }
  }
  return ink;
}

std::vector<bool> GlyphInk(const std::uint8_t* rows, bool lineGraphics) {
  std::vector<bool> ink;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) ink.push_back((rows[y] & (0x80 >> x)) != 0);
    // The ninth column repeats the eighth for line graphics and is blank otherwise. Pixels are
    // listed in the same order as in CellInk, so the two vectors compare directly.
    ink.push_back(lineGraphics && (rows[y] & 1));
  }
  return ink;
}

TEST(FontOption, TheHelpScreenIsDrawnWithTheBuiltInFont) {
  TempDir dir;
  const auto r = RunMirelok(dir.path(), {"--screenshot=h%d.png", "/?"});
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  const testing::Image s = testing::ReadPng(dir / "h1.png");
  // CellInk reckons with rows of 720 pixels, so another width has to stop the test here.
  ASSERT_EQ(s.width, 720);
  // "MIRELOK1" at row 4, column 8; the rule of row 1, which joins up across
  // the ninth column; the 0x98 and 0xF0 of the help text.
  const struct {
    int row, column;
    std::uint8_t code;
  } cells[] = {{4, 8, 'M'}, {4, 9, 'I'}, {4, 15, '1'}, {1, 40, 0xC4}, {4, 1, 0x98}};
  for (const auto& c : cells) {
    EXPECT_EQ(CellInk(s, c.row, c.column), GlyphInk(VgaFont + 16 * c.code, c.code == 0xC4))
        << c.row << "," << c.column;
  }
  EXPECT_TRUE(r.stderrText.empty()) << r.stderrText;
}

TEST(FontOption, AGivenFontReplacesTheGlyphsItHas) {
  TempDir dir;
  Psf2Header header{.count = 1};
  Bytes font = Psf2(header, 0, "M\xFF");
  // The font was made with no glyphs, so its last two bytes are the table; the glyph goes in
  // before them, making 32 + 16 + 2 = 50 bytes.
  font.insert(font.end() - 2, 16, 0xFF);  // one solid glyph, for "M"
  testing::WriteFile(dir / "solid.psf", Gzip(font));
  const auto r = RunMirelok(dir.path(), {"--font=solid.psf", "--screenshot=h%d.png", "/?"});
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  const testing::Image s = testing::ReadPng(dir / "h1.png");
  const std::uint8_t solid[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Even a solid glyph leaves the ninth column blank, since "M" is no line graphic.
  EXPECT_EQ(CellInk(s, 4, 8), GlyphInk(solid, false));
  EXPECT_EQ(CellInk(s, 4, 9), GlyphInk(VgaFont + 16 * 'I', false));
}

TEST(FontOption, AFontThatCannotBeUsedStopsTheRunBeforeAnythingIsShown) {
  TempDir dir;
  testing::WriteFile(dir / "char1.psf", Psf2({.count = 1, .charSize = 1}, 1, "A\xFF"));
  std::filesystem::create_directory(dir / "folder");
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {{"missing.psf", "cannot read missing.psf: No such file or directory"},
               {"folder", "folder is a folder"},
               {"char1.psf", "char1.psf: character size 1 does not match"}};
  for (const auto& c : cases) {
    const auto r = RunMirelok(
        dir.path(), {std::string("--font=") + c.file, "--screenshot=h%d.png", "--keys=x", "/?"});
    EXPECT_EQ(r.exitCode, 2) << c.file;
    // rfind from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(r.stderrText.rfind("mirelok1: --font: ", 0), 0u) << r.stderrText;
    EXPECT_NE(r.stderrText.find(c.reason), std::string::npos) << r.stderrText;
    EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1) << r.stderrText;
    // An empty trace and no screenshot show that the font is checked before the help screen is
    // drawn.
    EXPECT_TRUE(r.trace.empty()) << c.file;
    EXPECT_FALSE(std::filesystem::exists(dir / "h1.png")) << c.file;
  }
}

}  // namespace
}  // namespace mirelok::host
