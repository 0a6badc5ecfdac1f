/*
 * Turns a console font file into the 256 glyph rows that text mode draws with. The loader reads
 * the file into memory with a size cap and hands the bytes to the decoder, which unpacks them
 * first if they start with the gzip mark. Both header versions are then reduced to the same few
 * values (glyph count, glyph size, start of the glyphs, table or not), so one set of checks and
 * one copy loop serve both. Failures come back as false with a one-line text, to which the loader
 * adds the path.
 */
#include "display/psf_font.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"

namespace mirelok::host {
namespace {

// Lies above every value that NextUtf8 can build and every 16-bit table entry, so it cannot be
// mistaken for a character.
constexpr char32_t NoCharacter = 0xFFFFFFFF;

std::uint32_t Le32(const std::uint8_t* p) {
  // The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
  // signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Unpacks gzip data (members one after another, as gzip writes them) into
// `out`, at most MaxFontFileBytes; bytes after the last member are ignored.
bool Gunzip(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
            std::string& error) {
  // One byte more than the limit, so that a full buffer means too much data and exactly 1 MiB
  // still passes.
  out.resize(MaxFontFileBytes + 1);
  z_stream z = {};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    error = "cannot unpack gzip data";
    return false;
  }
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  bool ok = false;
  for (;;) {
    const int r = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out == 0) {
      error = "unpacks to more than 1 MiB, not a console font";
      break;
    }
    if (r == Z_STREAM_END) {
      // Another member follows. The reset keeps the input and output positions, so its bytes are
      // appended to those already unpacked.
      if (z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B) {
        inflateReset(&z);
        continue;
      }
      ok = true;
      break;
    }
    if (r == Z_OK) continue;
    // Output room is left at this point, so a call without progress means that the input ran out
    // before the member's end.
    error = r == Z_BUF_ERROR ? "the gzip data is cut short" : "damaged gzip data";
    break;
  }
  // The length is taken from the output pointer because zlib's own total starts again at each
  // reset.
  out.resize(static_cast<std::size_t>(z.next_out - out.data()));
  inflateEnd(&z);
  return ok;
}

// One UTF-8 character at data[at], advancing `at` past it, or past the first
// byte when it starts no valid character (NoCharacter then).
char32_t NextUtf8(const std::uint8_t* data, std::size_t size, std::size_t& at) {
  const std::uint8_t b = data[at++];
  if (b < 0x80) return b;
  int extra;
  char32_t c;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2, c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3, c = b & 0x07;
  } else {
    return NoCharacter;
  }
  const std::size_t first = at;
  while (extra-- > 0) {
    if (at >= size || (data[at] & 0xC0) != 0x80) {
      // Only the lead byte is given up, so a mark right after it still counts: in C3 FF the FF is
      // read next and ends the glyph's entry.
      at = first;
      return NoCharacter;
    }
    c = c << 6 | (data[at++] & 0x3F);
  }
  return c;
}

}  // namespace

bool DecodeTextFont(const std::uint8_t* data, std::size_t size, TextFont& font,
                    std::string& error) {
  if (size > MaxFontFileBytes) {
    error = "larger than 1 MiB, not a console font";
    return false;
  }
  std::vector<std::uint8_t> unpacked;
  if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) {
    if (!Gunzip(data, size, unpacked, error)) return false;
    // From here on all offsets refer to the unpacked bytes, which live until the function returns.
    data = unpacked.data();
    size = unpacked.size();
  }

  bool psf2 = false, hasTable = false;
  std::uint64_t glyphCount, charSize, width, height, glyphStart;
  if (size >= 4 && data[0] == 0x36 && data[1] == 0x04) {
    glyphCount = (data[2] & 0x01) ? 512 : 256;
    hasTable = (data[2] & 0x06) != 0;
    charSize = height = data[3];
    width = 8;
    glyphStart = 4;
  } else if (size >= 4 && Le32(data) == 0x864AB572) {
    psf2 = true;
    if (size < 32) {
      error = "the PSF2 header is cut short";
      return false;
    }
    if (Le32(data + 4) != 0) {
      error = "PSF2 version " + std::to_string(Le32(data + 4)) + " is not known";
      return false;
    }
    glyphStart = Le32(data + 8);
    hasTable = (Le32(data + 12) & 1) != 0;
    glyphCount = Le32(data + 16);
    charSize = Le32(data + 20);
    height = Le32(data + 24);
    width = Le32(data + 28);
    if (glyphStart < 32 || glyphStart > size) {
      error = "header size " + std::to_string(glyphStart) + " does not fit the file";
      return false;
    }
    // Rows are padded to whole bytes: 8 x 16 pixels give 16 * ((8 + 7) / 8) = 16 bytes. The 64-bit
    // operands keep header values from wrapping.
    if (charSize != height * ((width + 7) / 8)) {
      error = "character size " + std::to_string(charSize) + " does not match glyphs of " +
              std::to_string(width) + " x " + std::to_string(height) + " pixels";
      return false;
    }
  } else {
    error = "not a PSF font";
    return false;
  }
  // Past this check charSize is 16, so the division below cannot be by zero and the 16-byte copies
  // match the glyphs.
  if (width != 8 || height != 16) {
    error = "glyphs of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels, not 8 x 16";
    return false;
  }
  if (glyphCount == 0) {
    error = "no glyphs";
    return false;
  }
  // A 4,100-byte version 1 file has room for (4100 - 4) / 16 = 256 glyphs.
  if (glyphCount > (size - glyphStart) / charSize) {
    error = "the glyphs run past the end of the file";
    return false;
  }

  font = BuiltInTextFont();
  const std::uint8_t* glyphs = data + glyphStart;
  if (!hasTable) {
    // A font of 512 glyphs without a table gives only its first 256.
    const std::size_t n = std::min<std::uint64_t>(glyphCount, 256);
    for (std::size_t code = 0; code < n; ++code)
      std::memcpy(font.rows[code], glyphs + 16 * code, 16);
    return true;
  }
  // Each glyph's entry in the Unicode table: its characters, then optional
  // sequences of characters (ignored here), then the end mark.
  bool filled[256] = {};
  // The table follows the last glyph directly; the check above keeps this offset within the data.
  std::size_t at = glyphStart + glyphCount * charSize;
  for (std::uint64_t glyph = 0; glyph < glyphCount; ++glyph) {
    bool inSequence = false;
    for (;;) {
      char32_t c;
      if (psf2) {
        if (at >= size) break;
        if (data[at] == 0xFF || data[at] == 0xFE) {
          inSequence = inSequence || data[at] == 0xFE;
          if (data[at++] == 0xFF) break;
          continue;
        }
        c = NextUtf8(data, size, at);
      } else {
        if (size - at < 2) {
          // A lone last byte is skipped too, so that the check after the loop sees the end of the
          // data.
          at = size;
          break;
        }
        c = static_cast<char32_t>(data[at] | data[at + 1] << 8);
        at += 2;
        if (c == 0xFFFF) break;
        if (c == 0xFFFE) {
          inSequence = true;
          continue;
        }
      }
      if (inSequence || c == NoCharacter) continue;
      const std::uint8_t code = UnicodeToCp437(c);
      // The first glyph listed for a code wins, and code 0 keeps its built-in glyph.
      if (code != 0 && !filled[code]) {
        std::memcpy(font.rows[code], glyphs + 16 * glyph, 16);
        filled[code] = true;
      }
    }
    // Data may end without the last glyph's end mark, but not while further glyphs still need
    // their entries.
    if (at >= size && glyph + 1 < glyphCount) {
      error = "the Unicode table is cut short";
      return false;
    }
  }
  return true;
}

bool LoadTextFont(const std::string& path, TextFont& font, std::string& error) {
  // Opened without waiting, and only a file is read: a pipe that nothing
  // writes, or a device, would hold the run here or never end.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    close(fd);
    error = path + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
    return false;
  }
  // The extra byte lets the decoder refuse an oversized file by its size, without the rest being
  // read.
  std::vector<std::uint8_t> data(MaxFontFileBytes + 1);
  std::size_t size = 0;
  // The error number is saved at once, as the later close may change it.
  int failure = fd < 0 ? errno : 0;
  while (fd >= 0 && size < data.size()) {
    const ssize_t n = read(fd, data.data() + size, data.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (fd >= 0) close(fd);
  if (failure != 0) {
    error = "cannot read " + path + ": " + std::strerror(failure);
    return false;
  }
  if (!DecodeTextFont(data.data(), size, font, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace mirelok::host
