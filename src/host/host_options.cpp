#include "host/host_options.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/code_page.h"

namespace mirelok::host {
namespace {

struct NamedKey {
  std::string_view name;
  std::uint8_t scan;
};

constexpr NamedKey NamedKeys[] = {
    {"F1", 59},   {"F2", 60},   {"F3", 61},   {"F4", 62},    {"F5", 63},   {"F6", 64},
    {"F7", 65},   {"F8", 66},   {"F9", 67},   {"F10", 68},   {"F11", 133}, {"F12", 134},
    {"UP", 72},   {"DOWN", 80}, {"LEFT", 75}, {"RIGHT", 77}, {"HOME", 71}, {"END", 79},
    {"PGUP", 73}, {"PGDN", 81}, {"INS", 82},  {"DEL", 83},
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseNumber(std::string_view text, int max, std::uint8_t& out) {
  if (text.empty() || text.size() > 2) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > max) return false;
  out = static_cast<std::uint8_t>(value);
  return true;
}

// HH:MM:SS.hh
bool ParseClock(std::string_view text, Options& options) {
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || text[8] != '.') return false;
  return ParseNumber(text.substr(0, 2), 23, options.hour) &&
         ParseNumber(text.substr(3, 2), 59, options.minute) &&
         ParseNumber(text.substr(6, 2), 59, options.second) &&
         ParseNumber(text.substr(9, 2), 99, options.hundredths);
}

bool StartsWith(std::string_view text, std::string_view prefix, std::string_view& rest) {
  if (!text.starts_with(prefix)) return false;
  rest = text.substr(prefix.size());
  return true;
}

// --NAME or --NAME=... with NAME one of the host options, in any case.
bool LooksLikeHostOption(std::string_view argument) {
  static constexpr std::string_view Names[] = {
      "display", "colors", "mount", "clock", "keys",    "screenshot", "trace",         "font",
      "pace",    "turbo",  "fail",  "help",  "version", "exit-codes", "dos-exit-codes"};
  if (!argument.starts_with("--")) return false;
  const std::string_view name = argument.substr(2, argument.find('=') - 2);
  return std::any_of(std::begin(Names), std::end(Names), [name](std::string_view known) {
    return name.size() == known.size() && strncasecmp(name.data(), known.data(), name.size()) == 0;
  });
}

}  // namespace

const char* const UsageText =
    "usage: mirelok1 [HOST OPTIONS] [FILE] [/SWITCH ...]\n"
    "\n"
    "Crypts FILE in place, as the DOS program MIRELOK1 did. Switches, as on DOS\n"
    "(quoted where the shell would take a ? for a pattern):\n"
    "  /PASSWORD:text  '/PASSWORD:?'  /CREATEKEY  /KEY:d  /WIPEKEY  '/?'\n"
    "\n"
    "Host options (before the DOS command line; the first argument that does not\n"
    "begin with --, or a lone --, ends them):\n"
    "  --display=auto|headless|terminal|sdl   where to show the screen (default auto)\n"
    "  --colors=256|truecolor                 colours of the terminal display\n"
    "  --mount=X:DIR       map drive X: to the folder DIR (repeatable); A: and C: are\n"
    "                      the current folder and Z: the root folder unless mounted\n"
    "  --clock=HH:MM:SS.hh the time of day the program reads (reproducible key disks)\n"
    "  --keys=SEQ          keys to type: a character stands for itself; \\r or \\n\n"
    "                      Enter, \\b Backspace, \\e Escape, \\t Tab, \\\\, \\{, \\xHH;\n"
    "                      {F1}..{F12} {UP} {DOWN} {LEFT} {RIGHT} {HOME} {END} {PGUP}\n"
    "                      {PGDN} {INS} {DEL}\n"
    "  --screenshot=PAT    a PNG of the screen at every key wait (%d: its number)\n"
    "  --trace=FILE        one line per display, key and exit event\n"
    "  --font=FILE         a PSF console font for text mode (default: built in)\n"
    "  --pace=screen|vga|none  the window's and terminal's 70 frames a second: for\n"
    "                      the fades and the prompt only, with crypts at disk speed\n"
    "                      (screen, the default), for every retrace wait as on the PC\n"
    "                      (vga), or not at all (none; --turbo is the same)\n"
    "  --dos-exit-codes    exit code 0 after every final message, as on DOS (by\n"
    "                      default each has its own: 0 for DONE!, see the manual)\n"
    "  --fail=N:KIND       make the Nth file operation fail (KIND: io, full, short,\n"
    "                      gone, cut, break)\n"
    "  --help, --version\n"
    "\n"
    "Ctrl+Break (Ctrl+Pause) in the window and Ctrl+\\ in the terminal stop a run\n"
    "(exit code 255); Ctrl+C is a key there, as on DOS.\n"
    "\n"
    "Exit codes: 0 DONE!, the banner, the help screen; 2 a wrong host option;\n"
    "3 NO FILE SPECIFIED!; 4 FILE NOT FOUND!; 5 KEY IN d: NOT FOUND!; 6 FILE IS\n"
    "THE KEY!; 7 ERROR CREATING KEY; 8 ERROR CRYPTING FILE; 9 ERROR WIPING KEY;\n"
    "10 only the banner, for a FILE or a word that is no switch (/PASWORD:x);\n"
    "255 a break.\n";

bool ParseKeys(std::string_view text, std::vector<Key>& keys, std::string& error) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) {
        error = "--keys: a lone \\ at the end";
        return false;
      }
      const char e = text[++i];
      switch (e) {
        case 'r':
          keys.push_back({13, 0});
          break;
        case 'n':
          keys.push_back({13, 0});
          break;
        case 'b':
          keys.push_back({8, 0});
          break;
        case 'e':
          keys.push_back({27, 0});
          break;
        case 't':
          keys.push_back({9, 0});
          break;
        case '\\':
          keys.push_back({'\\', 0});
          break;
        case '{':
          keys.push_back({'{', 0});
          break;
        case 'x': {
          const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
          const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
          if (high < 0 || low < 0) {
            error = "--keys: \\x needs two hexadecimal digits";
            return false;
          }
          keys.push_back({static_cast<std::uint8_t>(high * 16 + low), 0});
          i += 2;
          break;
        }
        default:
          error = std::string("--keys: unknown escape \\") + e;
          return false;
      }
    } else if (c == '{') {
      const std::size_t close = text.find('}', i);
      if (close == std::string_view::npos) {
        error = "--keys: { without }";
        return false;
      }
      const std::string_view name = text.substr(i + 1, close - i - 1);
      bool found = false;
      for (const NamedKey& k : NamedKeys) {
        if (k.name == name) {
          keys.push_back({0, k.scan});
          found = true;
        }
      }
      if (!found) {
        error = "--keys: unknown key {" + std::string(name) + "}";
        return false;
      }
      i = close;
    } else {
      // UTF-8 text is typed in code page 437, as on the command line.
      std::uint8_t dos = 0;
      i += HostCharToDos(text.substr(i), dos) - 1;
      keys.push_back({dos, 0});
    }
  }
  return true;
}

std::vector<std::string> SplitDosCommandLine(const std::vector<std::string>& arguments,
                                             std::vector<bool>* cut) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += arguments[i];
  }
  std::vector<std::string> result;
  std::string current;
  bool longer = false;
  auto finish = [&] {
    if (!current.empty()) {
      result.push_back(current);
      if (cut != nullptr) cut->push_back(longer);
    }
    current.clear();
    longer = false;
  };
  if (cut != nullptr) cut->clear();
  for (unsigned char c : line) {
    if (c <= 32) {
      finish();
    } else if (current.size() < 255) {
      current += static_cast<char>(c);
    } else {
      longer = true;
    }
  }
  finish();
  return result;
}

int AnswerParse(ParseResult result, const std::string& error) {
  switch (result) {
    case ParseResult::Help:
      std::fputs(UsageText, stdout);
      return 0;
    case ParseResult::Version:
      // As the GNU coding standards ask: the copyright, the licence, no warranty.
      std::printf(
          "mirelok1 %s\n%s\n"
          "License MIT: <https://opensource.org/license/mit>\n"
          "This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n",
          MIRELOK_VERSION, MIRELOK_COPYRIGHT);
      return 0;
    case ParseResult::Error:
      std::fprintf(stderr, "mirelok1: %s\n", error.c_str());
      return 2;
    case ParseResult::Run:
      break;
  }
  return -1;
}

ParseResult ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view value;
    if (arg == "--") {
      ++i;
      break;
    }
    if (!arg.starts_with("--")) break;
    if (arg == "--help") return ParseResult::Help;
    if (arg == "--version") return ParseResult::Version;
    if (arg == "--turbo") {
      options.pace = Pace::None;
    } else if (arg == "--exit-codes") {
      // The codes it asked for are the default now; accepted for scripts.
    } else if (arg == "--dos-exit-codes") {
      options.dosExitCodes = true;
    } else if (StartsWith(arg, "--pace=", value)) {
      if (value == "screen") {
        options.pace = Pace::Screen;
      } else if (value == "vga") {
        options.pace = Pace::Vga;
      } else if (value == "none") {
        options.pace = Pace::None;
      } else {
        error = "--pace: expected screen, vga or none, not '" + std::string(value) + "'";
        return ParseResult::Error;
      }
    } else if (StartsWith(arg, "--display=", value)) {
      if (value == "auto") {
        options.display = DisplayKind::Auto;
      } else if (value == "headless") {
        options.display = DisplayKind::Headless;
      } else if (value == "terminal") {
        options.display = DisplayKind::Terminal;
      } else if (value == "sdl") {
        options.display = DisplayKind::Sdl;
      } else {
        error =
            "--display: expected auto, headless, terminal or sdl, not '" + std::string(value) + "'";
        return ParseResult::Error;
      }
    } else if (StartsWith(arg, "--colors=", value)) {
      if (value == "256") {
        options.colours = ColourDepth::Colors256;
      } else if (value == "truecolor") {
        options.colours = ColourDepth::TrueColor;
      } else {
        error = "--colors: expected 256 or truecolor, not '" + std::string(value) + "'";
        return ParseResult::Error;
      }
    } else if (StartsWith(arg, "--mount=", value)) {
      char drive = value.empty() ? 0 : value[0];
      if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
      if (value.size() < 3 || drive < 'A' || drive > 'Z' || value[1] != ':') {
        error = "--mount: expected X:DIR with a drive letter X, not '" + std::string(value) + "'";
        return ParseResult::Error;
      }
      const std::string folder(value.substr(2));
      struct stat st;
      if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "--mount: " + folder + " is not a folder";
        return ParseResult::Error;
      }
      options.mounts.push_back({drive, folder});
    } else if (StartsWith(arg, "--clock=", value)) {
      if (!ParseClock(value, options)) {
        error = "--clock: expected HH:MM:SS.hh (00:00:00.00 to 23:59:59.99), not '" +
                std::string(value) + "'";
        return ParseResult::Error;
      }
      options.clockGiven = true;
    } else if (StartsWith(arg, "--keys=", value)) {
      options.keysGiven = true;
      options.keys.clear();
      if (!ParseKeys(value, options.keys, error)) return ParseResult::Error;
    } else if (StartsWith(arg, "--screenshot=", value)) {
      if (value.empty()) {
        error = "--screenshot: expected a file name pattern";
        return ParseResult::Error;
      }
      options.screenshotPattern = value;
    } else if (StartsWith(arg, "--trace=", value)) {
      if (value.empty()) {
        error = "--trace: expected a file name";
        return ParseResult::Error;
      }
      options.tracePath = value;
    } else if (StartsWith(arg, "--font=", value)) {
      if (value.empty()) {
        error = "--font: expected a file name";
        return ParseResult::Error;
      }
      options.fontPath = value;
    } else if (StartsWith(arg, "--fail=", value)) {
      const std::size_t colon = value.find(':');
      long n = 0;
      bool ok = colon != std::string_view::npos && colon > 0 && colon <= 9;
      for (std::size_t k = 0; ok && k < colon; ++k) {
        ok = value[k] >= '0' && value[k] <= '9';
        n = n * 10 + (value[k] - '0');
      }
      const std::string_view kind = ok ? value.substr(colon + 1) : std::string_view();
      if (kind == "io") {
        options.failKind = FaultKind::DeviceError;
      } else if (kind == "full") {
        options.failKind = FaultKind::DiskFull;
      } else if (kind == "short") {
        options.failKind = FaultKind::ShortWrite;
      } else if (kind == "gone") {
        options.failKind = FaultKind::Vanished;
      } else if (kind == "cut") {
        options.failKind = FaultKind::Cut;
      } else if (kind == "break") {
        options.failKind = FaultKind::Break;
      } else {
        ok = false;
      }
      if (!ok || n < 1) {
        error =
            "--fail: expected N:io, N:full, N:short, N:gone, N:cut or N:break with N from 1, not "
            "'" +
            std::string(value) + "'";
        return ParseResult::Error;
      }
      options.failAt = n;
    } else {
      error = "unknown host option '" + std::string(arg) + "' (see --help)";
      return ParseResult::Error;
    }
  }
  const bool endMarked = i > 1 && std::string_view(argv[i - 1]) == "--";
  // The DOS program sees code page 437: the host's UTF-8 is converted here,
  // as the keyboard converts what is typed.
  std::vector<std::string> rest;
  for (; i < argc; ++i) rest.push_back(HostToDos(argv[i]));
  options.dosArguments = SplitDosCommandLine(rest, &options.dosArgumentCut);
  // A file name written with a blank in it ('MY FILE.TXT') is cut there by
  // the DOS command line, and the part before the blank may be another
  // file: the first argument then counts as cut. One argument holding the
  // command line ("FILE /PASSWORD:X"), the name followed by a switch, is
  // split as on DOS.
  if (!rest.empty() && !options.dosArguments.empty()) {
    const std::vector<std::string> pieces = SplitDosCommandLine({rest[0]});
    const bool nameCut =
        pieces.size() > 1 && pieces[0] == options.dosArguments[0] && pieces[1][0] != '/';
    if (nameCut) options.dosArgumentCut[0] = true;
  }
  if (!endMarked) {
    for (const std::string& argument : options.dosArguments) {
      if (LooksLikeHostOption(argument)) {
        options.misplacedOption = argument;
        break;
      }
    }
  }
  return ParseResult::Run;
}

}  // namespace mirelok::host
