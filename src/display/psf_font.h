// Reading a PSF console font (version 1 or 2, gzipped or not) as the font of
// text mode, for --font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "display/render.h"

namespace mirelok::host {

// The largest font file read, and the largest a gzipped one may unpack to:
// far above any console font (512 glyphs of 32 x 32 pixels take 64 KiB).
inline constexpr std::size_t MaxFontFileBytes = 1 << 20;

// Decodes a PSF font of 8 x 16 glyphs held in memory (gzipped or not). With a
// Unicode table each code page 437 code takes the glyph of its character;
// without one the glyphs are taken in code order. Codes the font has no glyph
// for keep their built-in glyph. False with `error` set (one line, no file
// name) when the data is not such a font or is malformed; `font` is then
// unspecified.
bool DecodeTextFont(const std::uint8_t* data, std::size_t size, TextFont& font, std::string& error);

// Reads the file and decodes it; the error names the file.
bool LoadTextFont(const std::string& path, TextFont& font, std::string& error);

}  // namespace mirelok::host
