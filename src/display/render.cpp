#include "display/render.h"

#include <cstring>

#include "assets/assets.h"

namespace mirelok::host {

const TextFont& BuiltInTextFont() {
  static const TextFont font = [] {
    TextFont f;
    static_assert(sizeof f.rows == VgaFontBytes);
    std::memcpy(f.rows, VgaFont, sizeof f.rows);
    return f;
  }();
  return font;
}

namespace {
const TextFont* chosenFont = nullptr;
}  // namespace

void SetTextFont(const TextFont& font) {
  chosenFont = &font;
}

const TextFont& DefaultTextFont() {
  return chosenFont != nullptr ? *chosenFont : BuiltInTextFont();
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
