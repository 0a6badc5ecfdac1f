// The program's string type and its small helpers: fixed-width hexadecimal
// for the countdowns, upper-casing for switch names, passwords and the key
// file name, and padding for the password mask.
#pragma once

#include <cstdint>
#include <string_view>

namespace mirelok {

// A length of 0 to 255 followed by that many bytes of code page 437. The
// storage is fixed, so strings are copied by value and never allocate.
struct ShortString {
  std::uint8_t len = 0;
  char ch[255] = {};

  static ShortString From(std::string_view text) {
    ShortString s;
    s.len = static_cast<std::uint8_t>(text.size() > 255 ? 255 : text.size());
    for (int i = 0; i < s.len; ++i) s.ch[i] = text[i];
    return s;
  }
  std::string_view View() const { return {ch, len}; }
  bool operator==(std::string_view other) const { return View() == other; }
};

inline constexpr char HexDigits[] = "0123456789ABCDEF";

ShortString HexByte(std::uint8_t value);
ShortString HexWord(std::uint16_t value);
ShortString HexLong(std::uint32_t value);
void AppendChar(ShortString& s, char ch);
void UpcaseInPlace(ShortString& s);
ShortString UpcaseString(ShortString s);
ShortString PadRight(ShortString s, char ch, std::int16_t len);

}  // namespace mirelok
