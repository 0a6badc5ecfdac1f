// mkassets: builds the constant data blocks of MIRELOK1 from their editable art.
//
//   mkassets FONT.TXT LOGO.TXT HELP.TXT VGA_FONT.TXT OUT.CPP
//
// Reads the font art, the logo description, the help-screen layout and the text-mode font art
// (each file explains its own notation), computes the two palettes, checks every block against
// its binary format and writes one C++ source file defining FontData, LogoPicture,
// LogoPalette, HelpPalette, HelpScreen and VgaFont. Any fault in the art stops the build with a
// message naming file and line.

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Errors and input

[[noreturn]] void Fail(const std::string& where, const std::string& message) {
  std::cerr << "mkassets: " << where << ": error: " << message << "\n";
  std::exit(1);
}

struct Line {
  int number;
  std::string text;
};

// Reads a text file into lines, dropping carriage returns, blank lines and "//" comments.
std::vector<Line> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot open file");
  std::vector<Line> lines;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    if (text.compare(first, 2, "//") == 0) continue;
    std::size_t last = text.find_last_not_of(" \t");
    lines.push_back({number, text.substr(0, last + 1)});
  }
  return lines;
}

std::string Where(const std::string& path, const Line& line) {
  return path + ":" + std::to_string(line.number);
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

int ParseInt(const std::string& where, const std::string& word) {
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos ||
      word.size() > 6) {
    Fail(where, "expected a number, found \"" + word + "\"");
  }
  return std::stoi(word);
}

void PutLe16(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void PutLe32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// Masks: two-level pictures used while shaping glyphs and logo letters.

struct Mask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bits;

  Mask() = default;
  Mask(int w, int h) : width(w), height(h), bits(static_cast<std::size_t>(w) * h, 0) {}
  bool At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return bits[static_cast<std::size_t>(y) * width + x] != 0;
  }
  void Set(int x, int y, bool on) { bits[static_cast<std::size_t>(y) * width + x] = on ? 1 : 0; }
};

// Parses rows of '#' (set) and '.' or ' ' (clear).
Mask MaskFromRows(const std::string& path, const std::vector<Line>& rows, int width) {
  Mask mask(width, static_cast<int>(rows.size()));
  for (int y = 0; y < mask.height; ++y) {
    const std::string& text = rows[y].text;
    if (static_cast<int>(text.size()) > width) {
      Fail(Where(path, rows[y]), "row is " + std::to_string(text.size()) +
                                     " characters long, expected " + std::to_string(width));
    }
    for (int x = 0; x < static_cast<int>(text.size()); ++x) {
      char c = text[x];
      if (c == '#') {
        mask.Set(x, y, true);
      } else if (c != '.' && c != ' ') {
        Fail(Where(path, rows[y]), std::string("unexpected character '") + c +
                                       "' in art (use '#' for ink and '.' for background)");
      }
    }
  }
  return mask;
}

// Doubles a mask with the EPX/Scale2x rule: each pixel becomes four, and a sub-pixel takes
// the colour of its two outer neighbours when they agree, which rounds outer corners and
// turns staircases into smooth diagonals without blurring.
Mask Scale2x(const Mask& in) {
  Mask out(in.width * 2, in.height * 2);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      bool p = in.At(x, y);
      bool a = in.At(x, y - 1), b = in.At(x + 1, y), c = in.At(x - 1, y), d = in.At(x, y + 1);
      bool e0 = (c == a && c != d && a != b) ? a : p;
      bool e1 = (a == b && a != c && b != d) ? b : p;
      bool e2 = (d == c && d != b && c != a) ? c : p;
      bool e3 = (b == d && b != a && d != c) ? d : p;
      out.Set(2 * x, 2 * y, e0);
      out.Set(2 * x + 1, 2 * y, e1);
      out.Set(2 * x, 2 * y + 1, e2);
      out.Set(2 * x + 1, 2 * y + 1, e3);
    }
  }
  return out;
}

Mask ScaleBlocks(const Mask& in, int scale) {
  Mask out(in.width * scale, in.height * scale);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.Set(x, y, in.At(x / scale, y / scale));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Font

struct GlyphSpec {
  char code;
  int width;
};

// The characters the program's font provides and the width of each, in code order.
std::vector<GlyphSpec> FontCatalogue() {
  std::vector<GlyphSpec> list = {{'!', 10}, {',', 5}, {'-', 16}, {'.', 4}, {'/', 16}};
  for (char c = '0'; c <= '9'; ++c) list.push_back({c, c == '1' ? 15 : c == '8' ? 17 : 16});
  list.push_back({':', 5});
  list.push_back({';', 5});
  list.push_back({'?', 15});
  for (char c = 'A'; c <= 'Z'; ++c) list.push_back({c, c == 'I' ? 6 : 16});
  return list;
}

constexpr int GlyphHeight = 32;
constexpr int GlyphArtRows = GlyphHeight / 2;

// Colour of an ink pixel: the row picks a value in the green band (rows 0-15: 15 at the top
// down to 9) or the blue band (rows 16-31: 8 down to 1); a top or left edge is lifted and a
// bottom or right edge lowered by two steps, staying inside the row's band.
std::uint8_t GlyphInk(const Mask& ink, int x, int y) {
  int value, low, high;
  if (y < 16) {
    low = 9;
    high = 15;
    value = 15 - std::max(0, y - 2) * 7 / 14;
  } else {
    low = 1;
    high = 8;
    value = 8 - std::min(13, y - 16) * 8 / 14;
  }
  bool lit = !ink.At(x, y - 1) || !ink.At(x - 1, y);
  bool dark = !ink.At(x, y + 1) || !ink.At(x + 1, y);
  if (lit && !dark) value += 2;
  if (dark && !lit) value -= 2;
  return static_cast<std::uint8_t>(std::clamp(value, low, high));
}

Bytes BuildFont(const std::string& path) {
  std::vector<Line> lines = ReadLines(path);
  std::map<char, std::pair<Line, std::vector<Line>>> art;
  for (std::size_t i = 0; i < lines.size();) {
    std::vector<std::string> words = Words(lines[i].text);
    if (words.size() != 3 || words[0] != "glyph" || words[1].size() != 1) {
      Fail(Where(path, lines[i]), "expected \"glyph <character> <width>\"");
    }
    char code = words[1][0];
    if (art.count(code))
      Fail(Where(path, lines[i]), std::string("second glyph for '") + code + "'");
    Line header = lines[i++];
    std::vector<Line> rows;
    while (i < lines.size() && lines[i].text.rfind("glyph", 0) != 0) rows.push_back(lines[i++]);
    art[code] = {header, rows};
  }

  std::vector<GlyphSpec> catalogue = FontCatalogue();
  for (const auto& [code, entry] : art) {
    bool known = std::any_of(catalogue.begin(), catalogue.end(),
                             [code = code](const GlyphSpec& g) { return g.code == code; });
    if (!known) {
      Fail(Where(path, entry.first),
           std::string("the font has no place for a glyph '") + code + "'");
    }
  }

  Bytes font(1024, 0);
  for (const GlyphSpec& spec : catalogue) {
    auto found = art.find(spec.code);
    if (found == art.end()) Fail(path, std::string("glyph '") + spec.code + "' is missing");
    const auto& [header, rows] = found->second;
    std::string where = Where(path, header);
    int width = ParseInt(where, Words(header.text)[2]);
    if (width != spec.width) {
      Fail(where, std::string("glyph '") + spec.code + "' must be " + std::to_string(spec.width) +
                      " pixels wide, not " + std::to_string(width));
    }
    if (static_cast<int>(rows.size()) != GlyphArtRows) {
      Fail(where, std::string("glyph '") + spec.code + "' has " + std::to_string(rows.size()) +
                      " art rows, expected " + std::to_string(GlyphArtRows));
    }
    int art_width = width / 2;
    for (const Line& row : rows) {
      if (static_cast<int>(row.text.size()) != art_width) {
        Fail(Where(path, row), std::string("glyph '") + spec.code + "' needs rows of " +
                                   std::to_string(art_width) + " characters");
      }
    }
    Mask ink = Scale2x(MaskFromRows(path, rows, art_width));

    PutLe32(font, static_cast<std::size_t>(static_cast<unsigned char>(spec.code)) * 4,
            static_cast<std::uint32_t>(font.size()));
    PutLe16(font, static_cast<unsigned>(width));
    PutLe16(font, GlyphHeight);
    int inked = 0;
    for (int y = 0; y < GlyphHeight; ++y) {
      for (int x = 0; x < width; ++x) {
        bool on = ink.At(x, y);  // the padding column of an odd width is outside the mask
        font.push_back(on ? GlyphInk(ink, x, y) : 0);
        inked += on;
      }
    }
    if (inked == 0) Fail(where, std::string("glyph '") + spec.code + "' has no ink");
  }
  if (font.size() != 21744) {
    Fail(path, "font block is " + std::to_string(font.size()) + " bytes, expected 21744");
  }
  return font;
}

// ---------------------------------------------------------------------------------------------
// Logo

// Colour indices of the logo, all inside the logo's part of the palette.
constexpr std::uint8_t Backdrop = 16;
constexpr std::uint8_t ChromeLight = 17;  // grey-blue ramp 17 (light) .. 29 (dark)
constexpr std::uint8_t ChromeDark = 29;
constexpr std::uint8_t Glint = 30;
constexpr std::uint8_t Highlight = 31;
constexpr std::uint8_t GoldPale = 33;  // gold ramp 33 (pale) .. 44 (dark brown)
constexpr std::uint8_t GoldDark = 44;
constexpr std::uint8_t Ink = 45;

struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

struct Letters {
  int scale = 0, gap = 0, top = 0;
  std::vector<std::pair<Line, std::vector<Line>>> blocks;  // header line and art rows
};

// Collects art rows after a block header up to its "end" line.
std::vector<Line> ReadBlock(const std::string& path, const std::vector<Line>& lines,
                            std::size_t& i) {
  std::vector<Line> rows;
  const Line& header = lines[i++];
  while (i < lines.size() && lines[i].text != "end") rows.push_back(lines[i++]);
  if (i == lines.size()) Fail(Where(path, header), "block has no closing \"end\"");
  ++i;
  if (rows.empty()) Fail(Where(path, header), "block has no art rows");
  return rows;
}

int RowWidth(const std::vector<Line>& rows) {
  std::size_t width = 0;
  for (const Line& row : rows) width = std::max(width, row.text.size());
  return static_cast<int>(width);
}

// Shades the big letters as bevelled chrome with a gold extrusion and a near-black outline.
// Returns the letters' left and right pixel columns.
std::pair<int, int> DrawLetters(const std::string& path, const Letters& letters, Canvas& canvas) {
  int scale = letters.scale;
  if (scale < 1 || (scale & (scale - 1)) != 0) Fail(path, "letter scale must be a power of two");
  std::vector<Mask> cells;
  int rows = -1, total = 0;
  for (const auto& [header, art] : letters.blocks) {
    if (rows >= 0 && static_cast<int>(art.size()) != rows) {
      Fail(Where(path, header), "all letters must have the same number of rows");
    }
    rows = static_cast<int>(art.size());
    cells.push_back(MaskFromRows(path, art, RowWidth(art)));
    total += cells.back().width;
  }
  if (cells.empty()) Fail(path, "no letters given");
  total += letters.gap * static_cast<int>(cells.size() - 1);

  Mask name(total, rows);
  int at = 0;
  for (const Mask& cell : cells) {
    for (int y = 0; y < cell.height; ++y)
      for (int x = 0; x < cell.width; ++x)
        if (cell.At(x, y)) name.Set(at + x, y, true);
    at += cell.width + letters.gap;
  }
  Mask face = name;
  for (int s = 1; s < scale; s *= 2) face = Scale2x(face);

  constexpr int Extrude = 5;  // depth of the gold side, in pixels towards the bottom right
  constexpr int Bevel = 3;    // width of the sloped rim of the chrome face
  int left = (canvas.width - face.width - Extrude) / 2;
  int top = letters.top;
  if (left < 2 || top < 2 || left + face.width + Extrude + 2 > canvas.width ||
      top + face.height + Extrude + 2 > canvas.height) {
    Fail(path, "letters do not fit on the canvas with their border");
  }
  auto on_face = [&](int x, int y) { return face.At(x - left, y - top); };

  // Extruded side: the face pushed 1..Extrude pixels down and right; the further, the darker.
  std::vector<int> depth(canvas.pixels.size(), 0);
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      if (on_face(x, y)) continue;
      for (int k = 1; k <= Extrude; ++k) {
        if (on_face(x - k, y - k)) {
          depth[static_cast<std::size_t>(y) * canvas.width + x] = k;
          break;
        }
      }
    }
  }
  // Outline one pixel around face and side.
  auto solid = [&](int x, int y) {
    if (!canvas.Inside(x, y)) return false;
    return on_face(x, y) || depth[static_cast<std::size_t>(y) * canvas.width + x] > 0;
  };
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      if (solid(x, y)) continue;
      bool near = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) near = near || solid(x + dx, y + dy);
      if (near) canvas.At(x, y) = Ink;
    }
  }
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      int k = depth[static_cast<std::size_t>(y) * canvas.width + x];
      if (k == 0) continue;
      // Gold near the face fading to dark brown; lower parts of the side a little darker.
      int shade = 34 + (k - 1) * 2 + (y - top) * 3 / face.height;
      canvas.At(x, y) =
          static_cast<std::uint8_t>(std::clamp(shade, 34, static_cast<int>(GoldDark)));
    }
  }

  // Chrome face: the distance to the nearest pixel off the face gives a height field for the
  // rim; its slope against a light from the top left decides the rim's brightness. The flat
  // top shows a two-band metal gradient with a bright horizon in the middle.
  std::vector<double> height(canvas.pixels.size(), 0.0);
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      if (!on_face(x, y)) continue;
      double best = Bevel + 1;
      for (int dy = -Bevel - 1; dy <= Bevel + 1; ++dy)
        for (int dx = -Bevel - 1; dx <= Bevel + 1; ++dx)
          if (!on_face(x + dx, y + dy)) best = std::min(best, std::hypot(dx + 0.0, dy + 0.0));
      height[static_cast<std::size_t>(y) * canvas.width + x] = std::min(best, Bevel + 0.5);
    }
  }
  auto h = [&](int x, int y) {
    if (!canvas.Inside(x, y)) return 0.0;
    return height[static_cast<std::size_t>(y) * canvas.width + x];
  };
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      if (!on_face(x, y)) continue;
      double gx = (h(x + 1, y - 1) + 2 * h(x + 1, y) + h(x + 1, y + 1)) -
                  (h(x - 1, y - 1) + 2 * h(x - 1, y) + h(x - 1, y + 1));
      double gy = (h(x - 1, y + 1) + 2 * h(x, y + 1) + h(x + 1, y + 1)) -
                  (h(x - 1, y - 1) + 2 * h(x, y - 1) + h(x + 1, y - 1));
      double t = static_cast<double>(y - top) / face.height;  // 0 top .. 1 bottom
      int colour;
      if (h(x, y) > Bevel) {
        colour =
            t < 0.5 ? 18 + static_cast<int>(t * 2 * 6) : 19 + static_cast<int>((t - 0.5) * 2 * 6);
      } else {
        // A unit slope gives a Sobel response of 8 per axis; flat ridges stay neutral.
        double light = std::clamp((gx + gy) / (8.0 * std::sqrt(2.0)), -1.0, 1.0);
        if (light > 0.75) {
          colour = t < 0.5 ? Highlight : Glint;
        } else if (light > 0.45) {
          colour = t < 0.5 ? Glint : ChromeLight;
        } else {
          colour = std::clamp(static_cast<int>(std::lround(23 - light * 6 + t * 2)),
                              int{ChromeLight}, int{ChromeDark});
        }
      }
      canvas.At(x, y) = static_cast<std::uint8_t>(colour);
    }
  }
  return {left, left + face.width - 1};
}

void DrawBar(Canvas& canvas, int x0, int x1, int y0, int rows) {
  for (int y = y0 - 1; y <= y0 + rows; ++y)
    for (int x = x0 - 1; x <= x1 + 1; ++x) canvas.At(x, y) = Ink;
  for (int r = 0; r < rows; ++r) {
    int shade = GoldPale + (rows > 1 ? r * (GoldDark - 2 - GoldPale) / (rows - 1) : 0);
    for (int x = x0; x <= x1; ++x) {
      int s = shade;
      if (x == x0 || r == 0) s = std::max<int>(GoldPale, shade - 2);  // lit edges
      if (x == x1) s = std::min<int>(GoldDark, shade + 2);            // shaded end
      canvas.At(x, y0 + r) = static_cast<std::uint8_t>(s);
    }
  }
}

void DrawTag(Canvas& canvas, const Mask& text, int scale, int x0, int y0) {
  Mask big = ScaleBlocks(text, scale);
  for (int y = 0; y < big.height; ++y)
    for (int x = 0; x < big.width; ++x)
      if (big.At(x, y)) {
        canvas.At(x0 + x + 1, y0 + y + 1) = Ink;
      }
  for (int y = 0; y < big.height; ++y) {
    for (int x = 0; x < big.width; ++x) {
      if (!big.At(x, y)) continue;
      int shade = GoldPale + y * 8 / big.height;
      canvas.At(x0 + x, y0 + y) = static_cast<std::uint8_t>(shade);
    }
  }
}

void DrawSparkle(Canvas& canvas, int cx, int cy) {
  static const int Arm[] = {Highlight, Glint, Glint, ChromeLight, 19};
  for (int k = 4; k >= 0; --k) {
    const int points[4][2] = {{cx + k, cy}, {cx - k, cy}, {cx, cy + k}, {cx, cy - k}};
    for (const auto& p : points) canvas.At(p[0], p[1]) = static_cast<std::uint8_t>(Arm[k]);
  }
  canvas.At(cx + 1, cy + 1) = canvas.At(cx - 1, cy - 1) = Glint;
  canvas.At(cx + 1, cy - 1) = canvas.At(cx - 1, cy + 1) = Glint;
}

Bytes BuildLogo(const std::string& path) {
  std::vector<Line> lines = ReadLines(path);
  Canvas canvas;
  Letters letters;
  std::pair<int, int> span{-1, -1};
  bool have_letters = false;
  for (std::size_t i = 0; i < lines.size();) {
    const Line& line = lines[i];
    std::string where = Where(path, line);
    std::vector<std::string> w = Words(line.text);
    if (w[0] != "canvas" && canvas.width == 0) Fail(where, "the file must start with \"canvas\"");
    if (w[0] == "canvas" && w.size() == 3) {
      canvas.width = ParseInt(where, w[1]);
      canvas.height = ParseInt(where, w[2]);
      if (canvas.width != 311 || canvas.height != 113) Fail(where, "the logo must be 311 x 113");
      canvas.pixels.assign(static_cast<std::size_t>(canvas.width) * canvas.height, Backdrop);
      ++i;
    } else if (w[0] == "letters" && w.size() == 4) {
      letters.scale = ParseInt(where, w[1]);
      letters.gap = ParseInt(where, w[2]);
      letters.top = ParseInt(where, w[3]);
      ++i;
      while (i < lines.size() && lines[i].text.rfind("letter ", 0) == 0) {
        Line header = lines[i];
        letters.blocks.push_back({header, ReadBlock(path, lines, i)});
      }
      span = DrawLetters(path, letters, canvas);
      have_letters = true;
    } else if (w[0] == "bar" && w.size() == 3) {
      if (!have_letters) Fail(where, "\"bar\" must follow the letters");
      int y = ParseInt(where, w[1]), rows = ParseInt(where, w[2]);
      if (y < 2 || rows < 1 || y + rows + 1 >= canvas.height) Fail(where, "bar off the canvas");
      DrawBar(canvas, span.first, span.second, y, rows);
      ++i;
    } else if (w[0] == "tag" && w.size() == 4) {
      int scale = ParseInt(where, w[1]);
      std::vector<Line> art = ReadBlock(path, lines, i);
      Mask text = MaskFromRows(path, art, RowWidth(art));
      int x = w[2] == "right" ? span.second - text.width * scale + 1 : ParseInt(where, w[2]);
      int y = ParseInt(where, w[3]);
      if (scale < 1 || x < 1 || y < 1 || x + text.width * scale + 1 >= canvas.width ||
          y + text.height * scale + 1 > canvas.height) {
        Fail(where, "tag off the canvas");
      }
      DrawTag(canvas, text, scale, x, y);
    } else if (w[0] == "sparkle" && w.size() == 3) {
      int x = ParseInt(where, w[1]), y = ParseInt(where, w[2]);
      if (x < 5 || y < 5 || x + 5 >= canvas.width || y + 5 > canvas.height) {
        Fail(where, "sparkle too close to the edge");
      }
      DrawSparkle(canvas, x, y);
      ++i;
    } else {
      Fail(where, "unknown or malformed line \"" + line.text + "\"");
    }
  }
  if (canvas.width == 0) Fail(path, "no canvas given");

  for (int x = 0; x < canvas.width; ++x)
    if (canvas.At(x, 0) != Backdrop) Fail(path, "art reaches the top row of the logo");
  for (int y = 0; y < canvas.height; ++y)
    if (canvas.At(0, y) != Backdrop || canvas.At(canvas.width - 1, y) != Backdrop)
      Fail(path, "art reaches the left or right edge of the logo");
  for (std::uint8_t p : canvas.pixels)
    if (p < Backdrop || p > Ink) Fail(path, "logo pixel outside the colours 16 to 45");

  Bytes logo;
  PutLe16(logo, static_cast<unsigned>(canvas.width));
  PutLe16(logo, static_cast<unsigned>(canvas.height));
  logo.insert(logo.end(), canvas.pixels.begin(), canvas.pixels.end());
  return logo;
}

// ---------------------------------------------------------------------------------------------
// Palettes

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void SetEntry(Bytes& palette, int index, Rgb c) {
  auto component = [](double v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 63));
  };
  palette[3 * index] = component(c.r);
  palette[3 * index + 1] = component(c.g);
  palette[3 * index + 2] = component(c.b);
}

// Fills entries first..first+count-1 with an even ramp from a to b (both ends included).
void Ramp(Bytes& palette, int first, int count, Rgb a, Rgb b) {
  for (int i = 0; i < count; ++i)
    SetEntry(palette, first + i, Mix(a, b, count > 1 ? i / (count - 1.0) : 0.0));
}

Bytes BuildLogoPalette() {
  Bytes p(768, 0);
  Ramp(p, 1, 8, {6, 10, 34}, {20, 38, 62});    // glyph blues, dark to light
  Ramp(p, 9, 7, {8, 38, 36}, {44, 63, 50});    // glyph teal greens, dark to bright
  SetEntry(p, 16, {8, 4, 12});                 // logo backdrop
  Ramp(p, 17, 13, {50, 54, 62}, {8, 10, 20});  // grey-blue chrome, light to dark
  SetEntry(p, 30, {56, 60, 63});
  SetEntry(p, 31, {62, 63, 63});
  Ramp(p, 33, 12, {63, 58, 34}, {22, 10, 2});  // gold, pale to dark brown
  SetEntry(p, 45, {4, 4, 8});

  // Spare ramps for other screens: ten hues, each pale tint -> full hue -> dark shade.
  const Rgb hues[10] = {{63, 0, 0},  {63, 32, 0}, {63, 63, 0}, {40, 63, 0}, {0, 63, 0},
                        {0, 63, 63}, {0, 40, 63}, {0, 0, 63},  {40, 0, 63}, {63, 0, 63}};
  for (int h = 0; h < 10; ++h) {
    Rgb full = hues[h];
    Rgb pale = Mix(full, {63, 63, 63}, 0.75);
    Rgb dark = Mix(full, {0, 0, 0}, 0.85);
    Ramp(p, 48 + 16 * h, 8, pale, full);
    for (int i = 1; i <= 8; ++i) SetEntry(p, 48 + 16 * h + 7 + i, Mix(full, dark, i / 8.0));
  }
  Ramp(p, 208, 32, {63, 52, 44}, {16, 8, 4});  // flesh to dark brown
  Ramp(p, 240, 8, {63, 0, 0}, {63, 63, 0});    // red to yellow
  Ramp(p, 248, 8, {56, 63, 8}, {0, 44, 36});   // on to blue-green

  if (*std::max_element(p.begin(), p.end()) != 63) Fail("palette", "brightest component is not 63");
  return p;
}

// The 64 colours of the EGA: bits 2,1,0 give two thirds of red, green, blue, bits 5,4,3 the
// remaining third.
Bytes BuildHelpPalette() {
  Bytes p(768, 0);
  for (int i = 0; i < 64; ++i) {
    auto bit = [i](int n) { return (i >> n) & 1; };
    p[3 * i] = static_cast<std::uint8_t>(42 * bit(2) + 21 * bit(5));
    p[3 * i + 1] = static_cast<std::uint8_t>(42 * bit(1) + 21 * bit(4));
    p[3 * i + 2] = static_cast<std::uint8_t>(42 * bit(0) + 21 * bit(3));
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Help screen

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

bool AllowedAttribute(int a) {
  return a == 0x00 || a == 0x07 || a == 0x08 || a == 0x0C || a == 0x0E || a == 0x0F;
}

struct Cell {
  std::uint8_t ch;
  std::uint8_t attr;
};

// Decodes the quoted text of a help line: \xNN escapes, {braces} marking light-red parts.
std::vector<Cell> DecodeText(const std::string& where, const std::string& quoted, int attr) {
  std::vector<Cell> cells;
  bool red = false;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '{' || c == '}') {
      if ((c == '{') == red) Fail(where, "unbalanced braces");
      red = c == '{';
      continue;
    }
    std::uint8_t byte = static_cast<std::uint8_t>(c);
    if (c == '\\') {
      if (i + 3 >= quoted.size() || quoted[i + 1] != 'x' || !std::isxdigit(quoted[i + 2]) ||
          !std::isxdigit(quoted[i + 3])) {
        Fail(where, "a backslash must start an escape \\xNN");
      }
      byte = static_cast<std::uint8_t>(std::stoi(quoted.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else if (byte < 0x20 || byte > 0x7E) {
      Fail(where, "write bytes outside printable ASCII as \\xNN");
    }
    cells.push_back({byte, static_cast<std::uint8_t>(red ? 0x0C : attr)});
  }
  if (red) Fail(where, "unbalanced braces");
  return cells;
}

Bytes BuildHelpScreen(const std::string& path) {
  std::vector<Cell> screen(ScreenColumns * ScreenRows, Cell{0x20, 0x00});
  std::vector<bool> placed(screen.size(), false);
  for (const Line& line : ReadLines(path)) {
    std::string where = Where(path, line);
    std::vector<std::string> w = Words(line.text);
    int row = ParseInt(where, w[0]);
    if (row >= ScreenRows) Fail(where, "row beyond the screen");
    int column = 0;
    std::vector<Cell> cells;
    if (w.size() == 2 && w[1] == "rule") {
      for (int x = 0; x < ScreenColumns; ++x) {
        std::uint8_t attr = (x == 0 || x == 79) ? 0x0F : (x == 1 || x == 78) ? 0x07 : 0x08;
        cells.push_back({0xC4, attr});
      }
    } else {
      std::size_t open = line.text.find('"');
      std::size_t close = line.text.rfind('"');
      if (w.size() < 4 || open == std::string::npos || close == open) {
        Fail(where, "expected ROW COLUMN ATTR \"text\", ROW COLUMN shaded \"text\" or ROW rule");
      }
      column = ParseInt(where, w[1]);
      std::string quoted = line.text.substr(open + 1, close - open - 1);
      if (w[2] == "shaded") {
        cells = DecodeText(where, quoted, 0x0F);
        if (cells.size() < 4) Fail(where, "shaded text needs at least four characters");
        cells[0].attr = 0x08;
        cells[1].attr = 0x07;
        cells[cells.size() - 2].attr = 0x07;
        cells[cells.size() - 1].attr = 0x08;
      } else {
        if (w[2].size() != 2 || !std::isxdigit(w[2][0]) || !std::isxdigit(w[2][1])) {
          Fail(where, "attribute must be two hex digits");
        }
        int attr = std::stoi(w[2], nullptr, 16);
        if (!AllowedAttribute(attr))
          Fail(where, "attribute " + w[2] + " is not used on this screen");
        cells = DecodeText(where, quoted, attr);
      }
    }
    if (column + static_cast<int>(cells.size()) > ScreenColumns) {
      Fail(where, "text runs past column 79");
    }
    for (std::size_t k = 0; k < cells.size(); ++k) {
      std::size_t at = static_cast<std::size_t>(row) * ScreenColumns + column + k;
      if (placed[at]) {
        Fail(where, "overlaps text already at row " + std::to_string(row) + ", column " +
                        std::to_string(column + k));
      }
      placed[at] = true;
      screen[at] = cells[k];
    }
  }
  Bytes out;
  PutLe16(out, ScreenColumns);
  PutLe16(out, ScreenRows);
  PutLe16(out, ScreenColumns * ScreenRows * 2);
  for (const Cell& cell : screen) {
    out.push_back(cell.ch);
    out.push_back(cell.attr);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Text-mode font

constexpr int VgaGlyphRows = 16;

// 256 glyphs in code order, each "code XX U+YYYY" and 16 rows of 8 pixels; one byte a row,
// the leftmost pixel in the high bit.
Bytes BuildVgaFont(const std::string& path) {
  std::vector<Line> lines = ReadLines(path);
  Bytes font;
  std::size_t i = 0;
  for (int code = 0; code < 256; ++code) {
    if (i == lines.size()) Fail(path, "the font ends before code " + std::to_string(code));
    const Line& header = lines[i++];
    std::string where = Where(path, header);
    std::vector<std::string> w = Words(header.text);
    char expected[8];
    std::snprintf(expected, sizeof expected, "%02X", code);
    if (w.size() != 3 || w[0] != "code" || w[2].size() < 6 || w[2].compare(0, 2, "U+") != 0 ||
        w[2].find_first_not_of("0123456789ABCDEF", 2) != std::string::npos) {
      Fail(where, "expected \"code " + std::string(expected) + " U+<hex>\"");
    }
    if (w[1] != expected) Fail(where, "expected code " + std::string(expected) + ", not " + w[1]);
    for (int row = 0; row < VgaGlyphRows; ++row) {
      if (i == lines.size() || lines[i].text.rfind("code", 0) == 0) {
        Fail(where, "code " + std::string(expected) + " has " + std::to_string(row) +
                        " rows, expected 16");
      }
      const Line& line = lines[i++];
      if (line.text.size() != 8) Fail(Where(path, line), "rows must be 8 characters");
      Mask mask = MaskFromRows(path, {line}, 8);
      std::uint8_t bits = 0;
      for (int x = 0; x < 8; ++x) bits = static_cast<std::uint8_t>(bits | mask.At(x, 0) << (7 - x));
      font.push_back(bits);
    }
  }
  if (i != lines.size()) Fail(Where(path, lines[i]), "text after code FF");
  return font;
}

// ---------------------------------------------------------------------------------------------
// Output

void WriteArray(std::ostream& out, const char* name, const char* size, const Bytes& bytes) {
  out << "const std::uint8_t " << name << "[" << size << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char text[8];
    std::snprintf(text, sizeof text, " 0x%02X,", bytes[i]);
    out << text;
  }
  out << "\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: mkassets FONT.TXT LOGO.TXT HELP.TXT VGA_FONT.TXT OUT.CPP\n";
    return 2;
  }
  Bytes font = BuildFont(argv[1]);
  Bytes logo = BuildLogo(argv[2]);
  Bytes help = BuildHelpScreen(argv[3]);
  Bytes vga = BuildVgaFont(argv[4]);
  Bytes logo_palette = BuildLogoPalette();
  Bytes help_palette = BuildHelpPalette();
  if (logo.size() != 35147 || help.size() != 4006) Fail("mkassets", "block size mismatch");

  std::ostringstream out;
  out << "// Generated by mkassets from font.txt, logo.txt, help.txt and vga_font.txt. Do not "
         "edit.\n"
         "#include \"assets/assets.h\"\n\n"
         "namespace mirelok {\n\n";
  WriteArray(out, "FontData", "FontDataBytes", font);
  WriteArray(out, "LogoPicture", "LogoPictureBytes", logo);
  WriteArray(out, "LogoPalette", "PaletteBytes", logo_palette);
  WriteArray(out, "HelpPalette", "PaletteBytes", help_palette);
  WriteArray(out, "HelpScreen", "HelpScreenBytes", help);
  WriteArray(out, "VgaFont", "VgaFontBytes", vga);
  out << "}  // namespace mirelok\n";

  std::ofstream file(argv[5], std::ios::binary);
  if (!file || !(file << out.str()) || !file.flush()) Fail(argv[5], "cannot write output");
  return 0;
}
