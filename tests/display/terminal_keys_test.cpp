// The terminal's key parser: what each terminal's bytes become, read whole or
// split across reads, and the lone Escape.
#include "display/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirelok::host {
namespace {

// What GetKeyChar returns for the keys: the character, and the scan code
// after a 0.
std::vector<int> AsBios(const std::vector<Key>& keys) {
  std::vector<int> codes;
  for (const Key& k : keys) {
    codes.push_back(k.ch);
    if (k.ch == 0) codes.push_back(k.scan);
  }
  return codes;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<int> bios;
};

const Case Cases[] = {
    {"xterm arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
    {"application cursor keys", "\x1bOA\x1bOD", {0, 72, 0, 75}},
    {"xterm home end", "\x1b[H\x1b[F\x1bOH\x1bOF", {0, 71, 0, 79, 0, 71, 0, 79}},
    {"screen and tmux home end", "\x1b[1~\x1b[4~", {0, 71, 0, 79}},
    {"rxvt home end", "\x1b[7~\x1b[8~", {0, 71, 0, 79}},
    {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 82, 0, 83, 0, 73, 0, 81}},
    {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
    {"rxvt F1-F5", "\x1b[11~\x1b[12~\x1b[15~", {0, 59, 0, 60, 0, 63}},
    {"linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[E", {0, 59, 0, 60, 0, 63}},
    {"F6-F12", "\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {0, 64, 0, 68, 0, 133, 0, 134}},
    {"modifiers ignored", "\x1b[1;5C\x1b[3;2~\x1b[1;2P\x1b[2$", {0, 77, 0, 83, 0, 59, 0, 82}},
    {"enter", "\r\n", {13, 13}},
    {"backspace", "\x7f\x08", {8, 8}},
    {"control keys", "\x03\t\x1a", {3, 9, 26}},
    {"utf-8 to code page 437", "a\xc3\xa9\xe2\x96\x88\xe2\x82\xac", {'a', 130, 219}},
    {"alt+key", "\x1bx", {27, 'x'}},
    {"unknown sequence dropped", "\x1b[99~b", {'b'}},
};

TEST(TerminalKeyParser, TurnsEachTerminalsBytesIntoBiosKeys) {
  for (const Case& c : Cases) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    std::vector<Key> whole, split;
    TerminalKeyParser a;
    a.Feed(data, c.bytes.size(), 0, whole);
    EXPECT_FALSE(a.Pending()) << c.name;
    EXPECT_EQ(AsBios(whole), c.bios) << c.name;
    // One byte per read: sequences split across reads still parse.
    TerminalKeyParser b;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) b.Feed(data + i, 1, i, split);
    EXPECT_EQ(AsBios(split), c.bios) << c.name << ", split";
  }
}

TEST(TerminalKeyParser, LoneEscapeWaitsForItsTimeout) {
  TerminalKeyParser parser;
  std::vector<Key> keys;
  const std::uint8_t escape = 27;
  parser.Feed(&escape, 1, 1000, keys);
  EXPECT_TRUE(keys.empty());
  ASSERT_TRUE(parser.Pending());
  EXPECT_EQ(parser.Deadline(), 1000 + TerminalKeyParser::EscapeTimeoutNs);
  parser.Flush(keys);
  EXPECT_EQ(AsBios(keys), (std::vector<int>{27}));
  EXPECT_FALSE(parser.Pending());

  // An unfinished sequence given up on: Escape, then the rest as typed.
  keys.clear();
  const std::uint8_t start[] = {27, '['};
  parser.Feed(start, 2, 0, keys);
  parser.Flush(keys);
  EXPECT_EQ(AsBios(keys), (std::vector<int>{27, '['}));
}

}  // namespace
}  // namespace mirelok::host
