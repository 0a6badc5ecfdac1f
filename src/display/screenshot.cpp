// PNG screenshots of the emulated screen: mode 13h as 320 x 200 indexed
// colour through the current colour table, text mode as 720 x 400 RGB.
#include "display/screenshot.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include "display/render.h"
#include "platform/dos.h"
#include "platform/host.h"

namespace mirelok::host {

bool WriteScreenshot(const char* path) {
  // Never over a file of the program: opened first, cut to length 0 only
  // once it is known to be another file.
  bool created = true;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    // Without waiting: a pipe that nothing reads would hold the run here.
    fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) ||
      (S_ISREG(st.st_mode) && (IsProgramFile(fd, st) || OnPseudoFileSystem(fd)))) {
    if (created) unlink(path);
    close(fd);
    errno = EPERM;  // a file of the program is never a host output
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    NoteHostOutput(st);
    if (ftruncate(fd, 0) != 0) {
      close(fd);
      return false;
    }
  }
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(*png_set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf)))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  const Screen screen = CurrentScreen();
  const std::uint8_t* dac = screen.dac;
  if (screen.Graphics()) {
    png_set_IHDR(png, info, ScreenWidth, ScreenHeight, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
      colours[i] = {Expand6(dac[3 * i]), Expand6(dac[3 * i + 1]), Expand6(dac[3 * i + 2])};
    }
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    for (int y = 0; y < ScreenHeight; ++y) png_write_row(png, screen.memory + y * ScreenWidth);
  } else {
    std::vector<std::uint32_t> pixels(TextPixelsWide * TextPixelsHigh);
    RenderText(screen.memory, dac, *screen.font, pixels.data());
    png_set_IHDR(png, info, TextPixelsWide, TextPixelsHigh, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(TextPixelsWide * 3);
    for (int y = 0; y < TextPixelsHigh; ++y) {
      for (int x = 0; x < TextPixelsWide; ++x) {
        const std::uint32_t p = pixels[y * TextPixelsWide + x];
        row[3 * x] = static_cast<png_byte>(p >> 16);
        row[3 * x + 1] = static_cast<png_byte>(p >> 8);
        row[3 * x + 2] = static_cast<png_byte>(p);
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

}  // namespace mirelok::host
