// The PSF reader of --font on any bytes: PSF1 and PSF2 headers, glyph counts
// and sizes, Unicode tables and gzip data. AddressSanitizer reports any read
// past the input or the unpacked data; a refusal must come with a reason of
// one line, and an accepted font must decode the same way twice.
#include <cstring>
#include <string>

#include "display/psf_font.h"
#include "fuzz_support.h"

using namespace mirelok;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static host::TextFont first, second;
  std::string error;
  if (!host::DecodeTextFont(data, size, first, error)) {
    fuzz::Check(!error.empty(), "a font refused without a reason");
    fuzz::Check(error.find('\n') == std::string::npos, "a reason of more than one line", error);
    return 0;
  }
  fuzz::Check(host::DecodeTextFont(data, size, second, error), "a font accepted only once");
  fuzz::Check(std::memcmp(first.rows, second.rows, sizeof first.rows) == 0,
              "a font decoded two ways");
  return 0;
}
