#include "display/render.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/host.h"

namespace mirelok::host {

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
