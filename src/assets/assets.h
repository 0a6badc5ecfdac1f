// The constant data blocks built into the program: the bitmap font, the logo,
// the two palettes, the help screen and the text-mode font. They are generated at build time from
// the editable art in this folder (see mkassets.cpp) and never read from disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc.h"  // PaletteBytes

namespace mirelok {

inline constexpr std::size_t FontDataBytes = 21744;
inline constexpr std::size_t LogoPictureBytes = 35147;
inline constexpr std::size_t HelpScreenBytes = 4006;
inline constexpr std::size_t VgaFontBytes = 4096;

// 256 little-endian 32-bit glyph offsets, then 44 glyph pictures.
extern const std::uint8_t FontData[FontDataBytes];
// 16-bit width 311, 16-bit height 113, then the pixels (values 16 to 45).
extern const std::uint8_t LogoPicture[LogoPictureBytes];
// 256 entries of red, green, blue, each 0 to 63.
extern const std::uint8_t LogoPalette[PaletteBytes];
extern const std::uint8_t HelpPalette[PaletteBytes];
// Header 80, 25, 4000 (16-bit each), then 4000 bytes of character cells.
extern const std::uint8_t HelpScreen[HelpScreenBytes];
// The text-mode font: code page 437, 8 x 16 pixels, 16 bytes a code in code
// order (0 to 255), one byte a row from the top, the leftmost pixel in bit 7.
extern const std::uint8_t VgaFont[VgaFontBytes];

}  // namespace mirelok
