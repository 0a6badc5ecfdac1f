// The proportional font's Write, WriteMasked and TextWidth on any string at
// any position. The input is x (2 bytes), y (2 bytes), a mode byte, then the
// string. The frame buffer is a global array, so AddressSanitizer reports a
// write past either end; a write that lands elsewhere inside it, or in the
// text buffer next to it, is caught by comparing against a known pattern.
#include <algorithm>
#include <cstring>

#include "assets/assets.h"
#include "font/bitmap_font.h"
#include "fuzz_support.h"
#include "platform/dos.h"

using namespace mirelok;

namespace {

constexpr std::uint8_t Background = 0xA5;
constexpr std::uint8_t TextPattern = 0x5A;

BitmapFont& Font() {
  static BitmapFont font;
  static bool built = false;
  if (!built) {
    font.Init(FontData);
    built = true;
  }
  return font;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const auto x = static_cast<std::int16_t>(data[0] | data[1] << 8);
  const auto y = static_cast<std::int16_t>(data[2] | data[3] << 8);
  const bool masked = (data[4] & 1) != 0;
  const ShortString s = ShortString::From(fuzz::AsText(data + 5, size - 5));
  BitmapFont& font = Font();

  const std::uint16_t width = font.TextWidth(s);
  fuzz::Check(width <= s.len * (font.MaxWidth + 1), "a width beyond the widest glyphs");

  std::memset(FrameBuffer, Background, sizeof FrameBuffer);
  std::memset(TextBuffer, TextPattern, sizeof TextBuffer);
  if (masked) {
    font.WriteMasked(x, y, s);
  } else {
    font.Write(x, y, s);
  }

  for (int i = 0; i < TextBytes; ++i) {
    fuzz::Check(TextBuffer[i] == TextPattern, "the font wrote into the text buffer");
  }
  // Nothing changes outside the text's box: from the gap column before x
  // (where a leading blank's box may start) to x plus its width, Height rows.
  static std::uint8_t blank[ScreenWidth];
  std::memset(blank, Background, sizeof blank);
  const int left = std::clamp(x - 1, 0, ScreenWidth);
  const int right = std::clamp(x + width, left, ScreenWidth);
  const int top = y, bottom = y + font.Height;
  for (int row = 0; row < ScreenHeight; ++row) {
    const std::uint8_t* line = FrameBuffer + row * ScreenWidth;
    const bool ok = row >= top && row < bottom
                        ? std::memcmp(line, blank, left) == 0 &&
                              std::memcmp(line + right, blank, ScreenWidth - right) == 0
                        : std::memcmp(line, blank, ScreenWidth) == 0;
    if (!ok) {
      char where[64];
      std::snprintf(where, sizeof where, "x=%d y=%d row %d", x, y, row);
      fuzz::Fault("a pixel changed outside the text's box", where);
    }
  }
  return 0;
}
