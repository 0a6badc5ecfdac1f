// JPEG files made with libjpeg, as a camera or a scanner program writes
// them: a picture of gradients and grain.
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace mirelok::testing {

// A width x height colour JPEG; progressive (several scans) and with
// restart markers every `restartRows` rows of blocks when not 0.
inline std::vector<std::uint8_t> Jpeg(int width, int height, int quality, bool progressive,
                                      int restartRows, unsigned seed) {
  std::mt19937 random(seed);
  jpeg_compress_struct c{};
  jpeg_error_mgr error{};
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = restartRows;
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<unsigned char>(x * 3 + y);
      row[3 * x + 1] = static_cast<unsigned char>(y * 2 + static_cast<int>(random() % 16));
      row[3 * x + 2] = static_cast<unsigned char>((x ^ y) * 3);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

}  // namespace mirelok::testing
