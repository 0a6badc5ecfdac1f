// The proportional bitmap font: built once from the font data block, it
// measures and draws strings glyph by glyph into the frame buffer.
#pragma once

#include <cstdint>

#include "graphics/draw.h"
#include "text/strings.h"

namespace mirelok {

// The DOS program's font object, kept as it was built: one object type with
// a table of five virtual operations in this slot order, and no destructor
// in the table. Write, WriteMasked and TextWidth ask HasGlyph through the
// table. Nothing in the program calls WriteMasked, EmptySlot or TextWidth,
// nor reads MaxWidth; they are the font's offer to its users (the tests
// measure and draw with them) and stay for the object to be the same.
class BitmapFont {
 public:
  constexpr BitmapFont() = default;

  // Builds the glyph table from a font data block; relies on a zeroed object.
  void Init(const std::uint8_t* fontData);

  // The five operations, in their slot order. EmptySlot does nothing.
  virtual void WriteMasked(std::int16_t x, std::int16_t y, ShortString s);
  virtual void Write(std::int16_t x, std::int16_t y, ShortString s);
  virtual void EmptySlot(std::int16_t a, std::int16_t b, std::int16_t c, ShortString s);
  virtual bool HasGlyph(std::uint8_t ch);
  virtual std::uint16_t TextWidth(ShortString s);

  // Write over `before`, which Write drew at the same place with nothing
  // drawn since: a glyph that stands where it stood is left as it is, and
  // only the others are drawn. The frame buffer ends as after Write.
  void Rewrite(std::int16_t x, std::int16_t y, const ShortString& before, const ShortString& s);

  void Write(std::int16_t x, std::int16_t y, std::string_view s) {
    Write(x, y, ShortString::From(s));
  }

  std::uint16_t SpaceWidth = 0;
  std::uint16_t MaxWidth = 0;
  std::uint16_t Height = 0;
  const Picture* Glyphs[256] = {};

 private:
  // The common walk of Write, WriteMasked and Rewrite: with `before`, the
  // glyphs of `s` that stand as they stood in it are skipped.
  void Draw(std::int16_t x, std::int16_t y, const ShortString& s, bool opaque,
            const ShortString* before = nullptr);
  // The width that `ch` advances the pen by.
  std::uint16_t Advance(std::uint8_t ch) const {
    if (const Picture* glyph = Glyphs[ch])
      return static_cast<std::uint16_t>(PictureWidth(glyph) + 1);
    return ch == ' ' ? SpaceWidth : 0;
  }
};

}  // namespace mirelok
