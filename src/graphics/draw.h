// Drawing straight into the mode-13h frame buffer and the text buffer. One
// offset is computed per call and then only stepped; callers keep every
// rectangle on the screen.
#pragma once

#include <cstdint>

namespace mirelok {

// A picture block: 16-bit width, 16-bit height, then the pixels row by row.
using Picture = std::uint8_t;

inline std::uint16_t PictureWidth(const Picture* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint16_t PictureHeight(const Picture* p) {
  return static_cast<std::uint16_t>(p[2] | p[3] << 8);
}

// Counts the calls that drew into the frame buffer, so that a caller can
// tell whether anything was drawn since it last drew.
extern std::uint32_t FrameDraws;

void VLine(std::int16_t x, std::int16_t y, std::uint16_t length, std::uint8_t colour);
void FillBox(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
             std::uint8_t colour);
void PutPicture(const Picture* picture, std::int16_t x, std::int16_t y);
void PutPictureMasked(const Picture* picture, std::int16_t x, std::int16_t y);
void CopyTextScreen(const std::uint8_t* cells);

}  // namespace mirelok
