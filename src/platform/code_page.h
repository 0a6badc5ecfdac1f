// Code page 437, the PC's character set, and the host's UTF-8: the table
// between them and the conversions at the host boundary (the command line,
// file names, keys and the text screen).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirelok::host {

// The Unicode character of each code page 437 byte.
extern const char32_t Cp437ToUnicode[256];
// The code page 437 byte of a Unicode character, or 0 when it has none.
std::uint8_t UnicodeToCp437(char32_t c);

// The UTF-8 bytes of a character of the Basic Multilingual Plane (every
// character of the table is one): 1 to 3 bytes into `out`, their number
// returned.
std::size_t EncodeUtf8(char32_t c, char out[3]);
// The length of the valid UTF-8 character at text[0, n) (n at least 1), with
// its code point in `c`; 0 when the bytes there are not one (a stray or
// missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t DecodeUtf8(const unsigned char* text, std::size_t n, char32_t& c);
// Appends the UTF-8 of `c` to `out`.
void AppendUtf8(std::string& out, char32_t c);

// Host text as code page 437: each UTF-8 character that has a code page 437
// byte above 32 becomes that byte. ASCII, characters with no such byte and
// bytes that are not valid UTF-8 stay as they are, so nothing is lost and
// the result is never longer than the text. `out` holds `size` bytes and is
// NUL-terminated; returns the length written.
std::size_t HostToDos(std::string_view text, char* out, std::size_t size);
// The same for the first character of `text` (not empty): its byte in `dos`,
// and the number of bytes of `text` it took. A UTF-8 character that `text`
// holds only the start of is taken a byte at a time, as it is.
std::size_t HostCharToDos(std::string_view text, std::uint8_t& dos);
std::string HostToDos(std::string_view text);

// The host form of a code page 437 name: bytes below 128 as they are, each
// other byte as the UTF-8 of its character. False when `out` (of `size`
// bytes, NUL-terminated) is too small.
bool DosToHost(std::string_view dos, char* out, std::size_t size);

}  // namespace mirelok::host
