/*
 * Writes lines, boxes and pictures into the frame buffer, and whole text screens into the text
 * buffer. The four frame-buffer routines share one path: count the call in FrameDraws, test the
 * rectangle with OnScreen, then step a pointer down the rows. Nothing is clipped, so a rectangle
 * that sticks out by one pixel draws nothing.
 */
#include "graphics/draw.h"

#include <cstring>

#include "platform/dos.h"

namespace mirelok {
namespace {

// The program keeps every rectangle on the screen; a call that would not is
// dropped whole, so nothing outside the frame buffer is ever written.
bool OnScreen(int x, int y, int width, int height) {
  // The parameters are int so that the sums cannot wrap as 16-bit ones would. On the 320 columns
  // of mode 13h, x 310 with width 10 passes and width 11 fails.
  return x >= 0 && y >= 0 && width >= 1 && height >= 1 && x + width <= ScreenWidth &&
         y + height <= ScreenHeight;
}

// One row of a picture. Glyph rows are 4 to 17 bytes: two overlapping
// fixed-size copies do them without a call.
inline void CopyRow(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  // For n = 10 the head covers bytes 0 to 7 and the tail bytes 2 to 9. Below 8 the tail would
  // start before the row, so short rows take the plain memcpy.
  if (n >= 8 && n <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n > 16 && n <= 32) {
    std::uint8_t head[16], tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + n - 16, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + n - 16, tail, 16);
  } else {
    std::memcpy(to, from, n);
  }
}

}  // namespace

// Raised before the bounds test, so a dropped call counts too: an unchanged value means none of
// these routines drew, a changed one does not prove that a pixel did.
std::uint32_t FrameDraws = 0;

void VLine(std::int16_t x, std::int16_t y, std::uint16_t length, std::uint8_t colour) {
  ++FrameDraws;
  if (!OnScreen(x, y, 1, length)) return;
  std::uint8_t* p = FrameBuffer + y * ScreenWidth + x;
  for (std::uint16_t i = 0; i < length; ++i, p += ScreenWidth) *p = colour;
}

void FillBox(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
             std::uint8_t colour) {
  ++FrameDraws;
  if (!OnScreen(x, y, width, height)) return;
  std::uint8_t* p = FrameBuffer + y * ScreenWidth + x;
  const int rowSkip = ScreenWidth - width;
  for (std::uint16_t row = 0; row < height; ++row, p += width + rowSkip) {
    std::memset(p, colour, width);
  }
}

void PutPicture(const Picture* picture, std::int16_t x, std::int16_t y) {
  ++FrameDraws;
  const std::uint16_t width = PictureWidth(picture);
  const std::uint16_t height = PictureHeight(picture);
  if (!OnScreen(x, y, width, height)) return;
  const std::uint8_t* source = picture + 4;
  std::uint8_t* p = FrameBuffer + y * ScreenWidth + x;
  const int rowSkip = ScreenWidth - width;
  for (std::uint16_t row = 0; row < height; ++row, source += width, p += width + rowSkip) {
    CopyRow(p, source, width);
  }
}

void PutPictureMasked(const Picture* picture, std::int16_t x, std::int16_t y) {
  ++FrameDraws;
  const std::uint16_t width = PictureWidth(picture);
  const std::uint16_t height = PictureHeight(picture);
  if (!OnScreen(x, y, width, height)) return;
  const std::uint8_t* source = picture + 4;
  std::uint8_t* p = FrameBuffer + y * ScreenWidth + x;
  const int rowSkip = ScreenWidth - width;
  // The inner loop has already moved p by width, so only rowSkip is left to add.
  for (std::uint16_t row = 0; row < height; ++row, p += rowSkip) {
    for (std::uint16_t column = 0; column < width; ++column, ++source, ++p) {
      // Pixel value 0 is transparent; source and p still step past it together.
      if (*source != 0) *p = *source;
    }
  }
}

void CopyTextScreen(const std::uint8_t* cells) {
  // Copies TextBytes bytes whatever the content, so `cells` must hold that many. FrameDraws stays
  // as it is.
  std::memcpy(TextBuffer, cells, TextBytes);
}

}  // namespace mirelok
