#include "text/strings.h"

namespace mirelok {

ShortString HexByte(std::uint8_t value) {
  ShortString s;
  s.len = 2;
  s.ch[0] = HexDigits[value >> 4];
  s.ch[1] = HexDigits[value & 15];
  return s;
}

ShortString HexWord(std::uint16_t value) {
  ShortString s = HexByte(static_cast<std::uint8_t>(value >> 8));
  ShortString low = HexByte(static_cast<std::uint8_t>(value & 0xFF));
  s.ch[2] = low.ch[0];
  s.ch[3] = low.ch[1];
  s.len = 4;
  return s;
}

ShortString HexLong(std::uint32_t value) {
  ShortString s = HexWord(static_cast<std::uint16_t>(value >> 16));
  ShortString low = HexWord(static_cast<std::uint16_t>(value & 0xFFFF));
  for (int i = 0; i < 4; ++i) s.ch[4 + i] = low.ch[i];
  s.len = 8;
  return s;
}

void AppendChar(ShortString& s, char ch) {
  if (s.len == 255) return;
  s.ch[s.len++] = ch;
}

void UpcaseInPlace(ShortString& s) {
  for (int i = 0; i < s.len; ++i) {
    if (s.ch[i] >= 'a' && s.ch[i] <= 'z') s.ch[i] = static_cast<char>(s.ch[i] - 32);
  }
}

ShortString UpcaseString(ShortString s) {
  UpcaseInPlace(s);
  return s;
}

ShortString PadRight(ShortString s, char ch, std::int16_t len) {
  if (s.len < len) {
    for (int position = s.len + 1; position <= len; ++position) AppendChar(s, ch);
  }
  return s;
}

}  // namespace mirelok
