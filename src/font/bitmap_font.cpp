#include "font/bitmap_font.h"

namespace mirelok {

void BitmapFont::Init(const std::uint8_t* fontData) {
  MaxWidth = 0;
  std::uint16_t count = 0;
  std::uint16_t sum = 0;
  for (int c = 0; c < 256; ++c) {
    const std::uint8_t* entry = fontData + 4 * c;
    const std::uint32_t offset =
        static_cast<std::uint32_t>(entry[0] | entry[1] << 8 | entry[2] << 16) |
        static_cast<std::uint32_t>(entry[3]) << 24;
    if (offset == 0) continue;
    const Picture* glyph = fontData + offset;
    Glyphs[c] = glyph;
    Height = PictureHeight(glyph);
    if (PictureWidth(glyph) > MaxWidth) MaxWidth = PictureWidth(glyph);
    ++count;
    sum = static_cast<std::uint16_t>(sum + PictureWidth(glyph));
  }
  // A block without glyphs is never built in; a blank then simply has no width.
  SpaceWidth = count == 0 ? 0 : static_cast<std::uint16_t>(sum / count);
}

void BitmapFont::Draw(std::int16_t x, std::int16_t y, const ShortString& s, bool opaque,
                      const ShortString* before) {
  // Where the glyph of the same index stood in `before`: a glyph is drawn
  // from its character and its place alone, so one that is the same and
  // stands at the same place is on the screen already.
  int beforeX = x;
  for (int i = 0; i < s.len; ++i) {
    const auto ch = static_cast<std::uint8_t>(s.ch[i]);
    if (before != nullptr && i < before->len) {
      const auto old = static_cast<std::uint8_t>(before->ch[i]);
      const bool same = old == ch && beforeX == x;
      beforeX += Advance(old);
      if (same) {
        x = static_cast<std::int16_t>(x + Advance(ch));
        continue;
      }
    }
    if (HasGlyph(ch)) {
      const Picture* glyph = Glyphs[ch];
      if (opaque) {
        PutPicture(glyph, x, y);
      } else {
        PutPictureMasked(glyph, x, y);
      }
      x = static_cast<std::int16_t>(x + PictureWidth(glyph) + 1);
      if (opaque) VLine(static_cast<std::int16_t>(x - 1), y, Height, 0);
    } else if (ch == ' ') {
      // The box starts at the gap column after a preceding glyph; a text that
      // begins with a blank starts it at the left edge instead.
      if (opaque) {
        if (x > 0) {
          FillBox(static_cast<std::int16_t>(x - 1), y, SpaceWidth + 1, Height, 0);
        } else {
          FillBox(x, y, SpaceWidth, Height, 0);
        }
      }
      x = static_cast<std::int16_t>(x + SpaceWidth);
    }
  }
}

void BitmapFont::Rewrite(std::int16_t x, std::int16_t y, const ShortString& before,
                         const ShortString& s) {
  Draw(x, y, s, true, &before);
}

void BitmapFont::WriteMasked(std::int16_t x, std::int16_t y, ShortString s) {
  Draw(x, y, s, false);
}

void BitmapFont::Write(std::int16_t x, std::int16_t y, ShortString s) {
  Draw(x, y, s, true);
}

void BitmapFont::EmptySlot(std::int16_t, std::int16_t, std::int16_t, ShortString) {}

bool BitmapFont::HasGlyph(std::uint8_t ch) {
  return Glyphs[ch] != nullptr;
}

std::uint16_t BitmapFont::TextWidth(ShortString s) {
  std::uint16_t width = 0;
  for (int i = 0; i < s.len; ++i) {
    width = static_cast<std::uint16_t>(width + Advance(static_cast<std::uint8_t>(s.ch[i])));
  }
  return width;
}

}  // namespace mirelok
