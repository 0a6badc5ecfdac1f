#include "display/terminal_keys.h"

#include <cstring>

#include "display/render.h"
#include "platform/pc.h"

namespace mirelok::host {
namespace {

constexpr Key Special(std::uint8_t scan) {
  return {0, scan};
}

// The keys of CSI A, B, C, D, H, F and SS3 with the same letters.
bool CursorKey(std::uint8_t c, Key& key) {
  switch (c) {
    case 'A':
      key = Special(ScanUp);
      return true;
    case 'B':
      key = Special(ScanDown);
      return true;
    case 'C':
      key = Special(ScanRight);
      return true;
    case 'D':
      key = Special(ScanLeft);
      return true;
    case 'H':
      key = Special(ScanHome);
      return true;
    case 'F':
      key = Special(ScanEnd);
      return true;
    case 'P':
      key = Special(FunctionKeyScan(1));
      return true;
    case 'Q':
      key = Special(FunctionKeyScan(2));
      return true;
    case 'R':
      key = Special(FunctionKeyScan(3));
      return true;
    case 'S':
      key = Special(FunctionKeyScan(4));
      return true;
    default:
      return false;
  }
}

// The keys of CSI n ~ (and rxvt's n $, n ^, n @ with modifiers).
bool TildeKey(int n, Key& key) {
  switch (n) {
    case 1:
    case 7:
      key = Special(ScanHome);
      return true;
    case 2:
      key = Special(ScanIns);
      return true;
    case 3:
      key = Special(ScanDel);
      return true;
    case 4:
    case 8:
      key = Special(ScanEnd);
      return true;
    case 5:
      key = Special(ScanPgUp);
      return true;
    case 6:
      key = Special(ScanPgDn);
      return true;
    default:
      break;
  }
  if (n >= 11 && n <= 15)
    key = Special(FunctionKeyScan(n - 10));
  else if (n >= 17 && n <= 21)
    key = Special(FunctionKeyScan(n - 11));
  else if (n == 23 || n == 24)
    key = Special(FunctionKeyScan(n - 12));
  else
    return false;
  return true;
}

// A byte below 80h typed on its own.
Key AsciiKey(std::uint8_t b) {
  switch (b) {
    case 13:
    case 10:
      return {13, ScanEnter};
    case 0x7F:
    case 8:
      return {8, ScanBackspace};
    case 9:
      return {9, ScanTab};
    case 0:
      return {0, 3};  // Ctrl+2
    default:
      return {b, 0};
  }
}

}  // namespace

TerminalKeyParser::Result TerminalKeyParser::ParseEscape(std::size_t& used, Key& key) const {
  if (size_ < 2) return Result::Incomplete;
  const std::uint8_t kind = buf_[1];
  if (kind == '[') {
    if (size_ < 3) return Result::Incomplete;
    if (buf_[2] == '[') {
      // The linux console's F1 to F5: ESC [ [ A to E.
      if (size_ < 4) return Result::Incomplete;
      used = 4;
      if (buf_[3] < 'A' || buf_[3] > 'E') return Result::Ignored;
      key = Special(FunctionKeyScan(buf_[3] - 'A' + 1));
      return Result::Key;
    }
    // Parameters and intermediates up to the final byte; rxvt ends its
    // modified keys with $ instead of ~.
    std::size_t i = 2;
    while (i < size_ && buf_[i] != '$' && (buf_[i] < 0x40 || buf_[i] > 0x7E)) ++i;
    if (i == size_) {
      if (size_ < sizeof buf_) return Result::Incomplete;
      used = size_;
      return Result::Ignored;
    }
    used = i + 1;
    int first = 0;  // the first parameter; modifiers after a ';' are ignored
    for (std::size_t j = 2; j < i && buf_[j] >= '0' && buf_[j] <= '9'; ++j) {
      if (first < 1000) first = first * 10 + (buf_[j] - '0');
    }
    const std::uint8_t final = buf_[i];
    if (final == '~' || final == '$' || final == '^' || final == '@') {
      return TildeKey(first, key) ? Result::Key : Result::Ignored;
    }
    if (final == 'Z') {
      key = Special(15);  // Shift+Tab
      return Result::Key;
    }
    return CursorKey(final, key) ? Result::Key : Result::Ignored;
  }
  if (kind == 'O') {
    if (size_ < 3) return Result::Incomplete;
    used = 3;
    const std::uint8_t c = buf_[2];
    if (CursorKey(c, key)) return Result::Key;
    if (c == 'M') {
      key = {13, ScanEnter};  // keypad Enter in application mode
      return Result::Key;
    }
    if (c >= 'a' && c <= 'd') {
      // rxvt's Ctrl+arrows.
      static constexpr std::uint8_t arrows[] = {ScanUp, ScanDown, ScanRight, ScanLeft};
      key = Special(arrows[c - 'a']);
      return Result::Key;
    }
    if (c >= 'j' && c <= 'y') {
      // The keypad in application mode: * + , - . / and 0 to 9.
      key = {static_cast<std::uint8_t>("*+,-./0123456789"[c - 'j']), 0};
      return Result::Key;
    }
    return Result::Ignored;
  }
  // Escape followed by anything else (Alt+key, or Escape typed twice): the
  // Escape key, then the next byte on its own.
  used = 1;
  key = {27, ScanEscape};
  return Result::Key;
}

TerminalKeyParser::Result TerminalKeyParser::ParseOne(std::size_t& used, Key& key) const {
  const std::uint8_t b = buf_[0];
  used = 1;
  if (b == 27) return ParseEscape(used, key);
  if (b < 0x80) {
    key = AsciiKey(b);
    return Result::Key;
  }
  std::size_t length;
  char32_t c;
  if ((b & 0xE0) == 0xC0) {
    length = 2;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4;
    c = b & 0x07;
  } else {
    return Result::Ignored;  // a stray continuation byte
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= size_) return Result::Incomplete;
    if ((buf_[i] & 0xC0) != 0x80) {
      used = i;
      return Result::Ignored;
    }
    c = c << 6 | (buf_[i] & 0x3F);
  }
  used = length;
  const std::uint8_t ch = UnicodeToCp437(c);
  if (ch == 0) return Result::Ignored;
  key = {ch, 0};
  return Result::Key;
}

void TerminalKeyParser::Feed(const std::uint8_t* data, std::size_t size, std::uint64_t now,
                             std::vector<Key>& keys) {
  for (std::size_t n = 0; n < size; ++n) {
    if (size_ == 0) since_ = now;
    buf_[size_++] = data[n];
    while (size_ > 0) {
      std::size_t used = 0;
      Key key{};
      const Result r = ParseOne(used, key);
      if (r == Result::Incomplete) break;
      if (r == Result::Key) keys.push_back(key);
      std::memmove(buf_, buf_ + used, size_ - used);
      size_ -= used;
      since_ = now;
    }
  }
}

void TerminalKeyParser::Flush(std::vector<Key>& keys) {
  while (size_ > 0) {
    std::size_t used = 0;
    Key key{};
    Result r = ParseOne(used, key);
    if (r == Result::Incomplete) {
      used = 1;
      if (buf_[0] == 27) {
        key = {27, ScanEscape};
        r = Result::Key;
      } else {
        r = Result::Ignored;  // an unfinished UTF-8 character
      }
    }
    if (r == Result::Key) keys.push_back(key);
    std::memmove(buf_, buf_ + used, size_ - used);
    size_ -= used;
  }
}

}  // namespace mirelok::host
