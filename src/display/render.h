// Turning the adapter's memory into host pixels: the 6-bit colour table
// expanded to 8 bits, and text mode drawn with a code page 437 VGA font.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/code_page.h"
#include "platform/display.h"

namespace mirelok::host {

inline constexpr int CellWidth = 9;
inline constexpr int CellHeight = 16;
inline constexpr int TextPixelsWide = 80 * CellWidth;
inline constexpr int TextPixelsHigh = 25 * CellHeight;

// The colour-table entry that each of the 16 text attribute colours shows.
inline constexpr std::uint8_t AttributeColours[16] = {0,  1,  2,  3,  4,  5,  20, 7,
                                                      56, 57, 58, 59, 60, 61, 62, 63};

inline std::uint8_t Expand6(std::uint8_t c) {
  return static_cast<std::uint8_t>((c * 255 + 31) / 63);
}

// 0x00RRGGBB of a colour-table entry.
std::uint32_t DacColour(const std::uint8_t* dac, int entry);

// Draws the 80 x 25 text screen into `pixels` (720 x 400, 0x00RRGGBB).
void RenderText(const std::uint8_t* text, const std::uint8_t* dac, const TextFont& font,
                std::uint32_t* pixels);

// The place of a picture in a window and the picture scaled into it: the
// largest whole multiple of a logical size that fits the window (at least
// once), centred, with the picture stretched over it by nearest-neighbour
// sampling at pixel centres. That is what SDL's software renderer makes of a
// logical size with integer scaling, to the pixel, so the window looks the
// same whichever of the two draws it.
class Letterbox {
 public:
  // Lays out a `width` x `height` picture shown as `logicalWidth` x
  // `logicalHeight` in a window of `windowWidth` x `windowHeight`.
  void Place(int windowWidth, int windowHeight, int width, int height, int logicalWidth,
             int logicalHeight);
  // Draws `picture` (the placed size, 32-bit pixels) into the window's
  // 32-bit pixels; what lies outside the window is cut off, the border is
  // left as it is.
  void Draw(const std::uint32_t* picture, void* window, int pitch) const;

  // The part of the window that the picture covers.
  int x = 0, y = 0, width = 0, height = 0;

 private:
  int sourceWidth_ = 0;
  // The picture's columns as runs: the first column, and how many window
  // columns each one from there covers.
  std::vector<std::uint16_t> repeats_;
  int firstColumn_ = 0;
  // The picture row of each covered window row.
  std::vector<std::uint16_t> rows_;
};

}  // namespace mirelok::host
