#include "display/render.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/host.h"

namespace mirelok::host {

const char32_t Cp437ToUnicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::uint8_t UnicodeToCp437(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<std::uint8_t>(c);
  for (int i = 1; i < 256; ++i) {
    if (i != 0x20 && Cp437ToUnicode[i] == c) return static_cast<std::uint8_t>(i);
  }
  return 0;
}

namespace {

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& data) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::uint8_t chunk[65536];
  int n;
  while ((n = gzread(f, chunk, sizeof chunk)) > 0) data.insert(data.end(), chunk, chunk + n);
  gzclose(f);
  return n == 0;
}

// Decodes one UTF-8 character at data[i], advancing i.
char32_t NextUtf8(const std::vector<std::uint8_t>& data, std::size_t& i, std::size_t end) {
  const std::uint8_t b = data[i++];
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t c = extra == 3 ? b & 7 : extra == 2 ? b & 15 : extra == 1 ? b & 31 : b;
  while (extra-- > 0 && i < end) c = c << 6 | (data[i++] & 63);
  return c;
}

}  // namespace

bool LoadTextFont(const std::string& path, TextFont& font, std::string& error) {
  std::vector<std::uint8_t> data;
  if (!ReadWhole(path, data)) {
    error = "cannot read font " + path;
    return false;
  }
  std::size_t glyphCount = 0, charSize = 0, glyphStart = 0, width = 8, height = 0;
  bool psf2 = false, hasTable = false;
  if (data.size() >= 4 && data[0] == 0x36 && data[1] == 0x04) {
    glyphCount = (data[2] & 1) ? 512 : 256;
    hasTable = (data[2] & 6) != 0;
    charSize = height = data[3];
    glyphStart = 4;
  } else if (data.size() >= 32 && data[0] == 0x72 && data[1] == 0xB5 && data[2] == 0x4A &&
             data[3] == 0x86) {
    auto u32 = [&data](int at) {
      return static_cast<std::size_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                      static_cast<std::uint32_t>(data[at + 3]) << 24);
    };
    psf2 = true;
    glyphStart = u32(8);
    hasTable = (u32(12) & 1) != 0;
    glyphCount = u32(16);
    charSize = u32(20);
    height = u32(24);
    width = u32(28);
  } else {
    error = path + " is not a PSF font";
    return false;
  }
  if (width != 8 || height != 16 || !hasTable || data.size() < glyphStart + glyphCount * charSize) {
    error = path + " is not an 8x16 font with a Unicode table";
    return false;
  }
  // Map each glyph's Unicode characters to code page 437 positions.
  bool filled[256] = {};
  std::size_t i = glyphStart + glyphCount * charSize;
  for (std::size_t glyph = 0; glyph < glyphCount && i < data.size(); ++glyph) {
    bool inSequence = false;
    while (i < data.size()) {
      char32_t c;
      if (psf2) {
        if (data[i] == 0xFF) {
          ++i;
          break;
        }
        if (data[i] == 0xFE) {
          ++i;
          inSequence = true;
          continue;
        }
        c = NextUtf8(data, i, data.size());
      } else {
        if (i + 1 >= data.size()) break;
        c = static_cast<char32_t>(data[i] | data[i + 1] << 8);
        i += 2;
        if (c == 0xFFFF) break;
        if (c == 0xFFFE) {
          inSequence = true;
          continue;
        }
      }
      if (inSequence) continue;
      for (int code = 0; code < 256; ++code) {
        if (!filled[code] && Cp437ToUnicode[code] == c && !(code == 0 && c == 0x20)) {
          std::memcpy(font.rows[code], &data[glyphStart + glyph * charSize], 16);
          filled[code] = true;
        }
      }
    }
  }
  font.loaded = true;
  return true;
}

const TextFont& DefaultTextFont() {
  static TextFont font;
  static bool tried = false;
  if (tried) return font;
  tried = true;
  std::string error;
  const std::string& chosen = TheHost().options.fontPath;
  if (!chosen.empty()) {
    if (!LoadTextFont(chosen, font, error)) std::fprintf(stderr, "mirelok1: %s\n", error.c_str());
    return font;
  }
  for (const char* candidate :
       {"/usr/share/consolefonts/Uni2-VGA16.psf.gz", "/usr/share/consolefonts/Uni3-VGA16.psf.gz",
        "/usr/share/consolefonts/Uni1-VGA16.psf.gz", "/usr/share/consolefonts/Lat15-VGA16.psf.gz",
        "/usr/share/kbd/consolefonts/default8x16.psfu.gz"}) {
    font = TextFont{};
    if (LoadTextFont(candidate, font, error)) return font;
  }
  font = TextFont{};
  return font;
}

std::uint32_t DacColour(const std::uint8_t* dac, int entry) {
  return static_cast<std::uint32_t>(Expand6(dac[3 * entry])) << 16 |
         static_cast<std::uint32_t>(Expand6(dac[3 * entry + 1])) << 8 | Expand6(dac[3 * entry + 2]);
}

void RenderText(const std::uint8_t* text, const std::uint8_t* dac, const TextFont& font,
                std::uint32_t* pixels) {
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      const std::uint8_t ch = text[2 * (row * 80 + column)];
      const std::uint8_t attribute = text[2 * (row * 80 + column) + 1];
      const std::uint32_t fg = DacColour(dac, AttributeColours[attribute & 15]);
      const std::uint32_t bg = DacColour(dac, AttributeColours[(attribute >> 4) & 7]);
      const bool lineGraphics = ch >= 0xC0 && ch <= 0xDF;
      for (int y = 0; y < CellHeight; ++y) {
        const std::uint8_t bits = font.rows[ch][y];
        std::uint32_t* out = pixels + (row * CellHeight + y) * TextPixelsWide + column * CellWidth;
        for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? fg : bg;
        // The ninth column repeats the eighth for the line-drawing characters.
        out[8] = lineGraphics && (bits & 1) ? fg : bg;
      }
    }
  }
}

}  // namespace mirelok::host
