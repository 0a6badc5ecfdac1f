#include "display/render.h"

#include <algorithm>
#include <cstring>

namespace mirelok::host {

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

namespace {

// The picture pixel of each of `count` window pixels from `first` on, when
// `size` picture pixels are stretched over `span` window pixels: SDL's
// nearest-neighbour stretch in 16.16 fixed point, starting half a step in.
void Sample(int size, int span, int first, int count, std::vector<std::uint16_t>& map) {
  const std::uint32_t step =
      (static_cast<std::uint32_t>(size) << 16) / static_cast<std::uint32_t>(span);
  map.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    map[static_cast<std::size_t>(i)] =
        static_cast<std::uint16_t>((step / 2 + static_cast<std::uint32_t>(first + i) * step) >> 16);
  }
}

}  // namespace

void Letterbox::Place(int windowWidth, int windowHeight, int width, int height, int logicalWidth,
                      int logicalHeight) {
  int scale = std::min(windowWidth / logicalWidth, windowHeight / logicalHeight);
  if (scale < 1) scale = 1;
  const int spanWidth = logicalWidth * scale, spanHeight = logicalHeight * scale;
  // Centred; a window smaller than the logical size cuts off both sides.
  const int left = (windowWidth - spanWidth) / 2, top = (windowHeight - spanHeight) / 2;
  x = std::max(left, 0);
  y = std::max(top, 0);
  this->width = std::min(left + spanWidth, windowWidth) - x;
  this->height = std::min(top + spanHeight, windowHeight) - y;
  sourceWidth_ = width;
  std::vector<std::uint16_t> columns;
  Sample(width, spanWidth, x - left, this->width, columns);
  Sample(height, spanHeight, y - top, this->height, rows_);
  // The columns run through the picture in order, each repeated.
  repeats_.clear();
  firstColumn_ = columns.empty() ? 0 : columns.front();
  for (const std::uint16_t column : columns) {
    if (column - firstColumn_ == static_cast<int>(repeats_.size())) repeats_.push_back(0);
    ++repeats_.back();
  }
}

void Letterbox::Draw(const std::uint32_t* picture, void* window, int pitch) const {
  auto* out = static_cast<std::uint8_t*>(window) + static_cast<std::ptrdiff_t>(y) * pitch +
              static_cast<std::ptrdiff_t>(x) * 4;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  // A picture row shown on several window rows is sampled once, then copied.
  const std::uint8_t* previous = nullptr;
  for (int row = 0; row < height; ++row, out += pitch) {
    if (row > 0 &&
        rows_[static_cast<std::size_t>(row)] == rows_[static_cast<std::size_t>(row) - 1]) {
      std::memcpy(out, previous, rowBytes);
      continue;
    }
    const std::uint32_t* in =
        picture + static_cast<std::size_t>(rows_[static_cast<std::size_t>(row)]) * sourceWidth_;
    auto* pixels = reinterpret_cast<std::uint32_t*>(out);
    in += firstColumn_;
    for (const std::uint16_t repeat : repeats_) {
      const std::uint32_t pixel = *in++;
      for (int i = 0; i < repeat; ++i) *pixels++ = pixel;
    }
    previous = out;
  }
}

}  // namespace mirelok::host
