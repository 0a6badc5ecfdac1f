/*
 * Turns the process's arguments into Options: the leading words that begin with -- are host
 * options, the rest becomes the DOS command line in code page 437. Table drives the parsing, the
 * option lines of the usage text and the search for misplaced options, so an option is added in
 * one place. Its handlers check a value, store it straight into Options and report a failure as
 * Outcome::Error with a message. ParseOptions runs them in argument order and then splits the
 * remainder with SplitDosCommandLine. AnswerParse turns the result into output and an exit code,
 * which must happen before the options are used.
 */
#include "host/host_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "platform/code_page.h"
#include "platform/option_table.h"
#include "platform/pc.h"

namespace mirelok::host {
namespace {

using cli::Outcome;
using HostOption = cli::Option<Options>;

// A key that has no character: ParseKeys types it as character 0 with this scan code.
struct NamedKey {
  std::string_view name;
  std::uint8_t scan;
};

// The names as written between the braces of --keys, matched exactly, so {up} is unknown. The help
// text of --keys lists them by hand and has to follow a change here.
constexpr NamedKey NamedKeys[] = {
    {"F1", FunctionKeyScan(1)},
    {"F2", FunctionKeyScan(2)},
    {"F3", FunctionKeyScan(3)},
    {"F4", FunctionKeyScan(4)},
    {"F5", FunctionKeyScan(5)},
    {"F6", FunctionKeyScan(6)},
    {"F7", FunctionKeyScan(7)},
    {"F8", FunctionKeyScan(8)},
    {"F9", FunctionKeyScan(9)},
    {"F10", FunctionKeyScan(10)},
    {"F11", FunctionKeyScan(11)},
    {"F12", FunctionKeyScan(12)},
    {"UP", ScanUp},
    {"DOWN", ScanDown},
    {"LEFT", ScanLeft},
    {"RIGHT", ScanRight},
    {"HOME", ScanHome},
    {"END", ScanEnd},
    {"PGUP", ScanPgUp},
    {"PGDN", ScanPgDn},
    {"INS", ScanIns},
    {"DEL", ScanDel},
};

// Returns -1 for anything but a hexadecimal digit, which lets ParseKeys use the same value for a
// digit that is not there. Both cases of letter work: 'b' and 'B' give 11.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes one or two decimal digits and nothing else, so a sign or a blank is refused. With at most
// two digits the value cannot pass 99 and fits the byte. `out` is written only on success.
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
  // The fixed length makes the substr calls below stay inside the text and gives each field
  // exactly two characters: 9:05:00.00 is refused, 09:05:00.00 is taken.
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || text[8] != '.') return false;
  // Evaluation stops at the first bad field, with the earlier ones already stored: 12:60:00.00
  // leaves the hour at 12. The caller therefore sets clockGiven only after the whole text has
  // passed.
  return ParseNumber(text.substr(0, 2), 23, options.hour) &&
         ParseNumber(text.substr(3, 2), 59, options.minute) &&
         ParseNumber(text.substr(6, 2), 59, options.second) &&
         ParseNumber(text.substr(9, 2), 99, options.hundredths);
}

// An option's value that must be one of `names`, its choices in order.
template <class Value, std::size_t N>
Outcome Choose(std::string_view option, std::string_view value,
               const std::pair<std::string_view, Value> (&names)[N], Value& out,
               std::string& error) {
  // The match is exact, case included. `out` keeps its former value when no name fits.
  for (const auto& [name, choice] : names) {
    if (value == name) {
      out = choice;
      return Outcome::Go;
    }
  }
  error = "--" + std::string(option) + ": expected ";
  for (std::size_t k = 0; k < N; ++k) {
    // Joins the choices as a sentence. With three names, k = 0 adds a comma, k = 1 adds " or " and
    // k = 2 nothing: "screen, vga or none".
    error += std::string(names[k].first) + (k + 2 < N ? ", " : k + 2 == N ? " or " : "");
  }
  error += ", not '" + std::string(value) + "'";
  return Outcome::Error;
}

// A file name, or a pattern of them, that must not be empty.
Outcome Name(std::string_view option, std::string_view value, const char* what, std::string& out,
             std::string& error) {
  if (value.empty()) {
    error = "--" + std::string(option) + ": expected " + what;
    return Outcome::Error;
  }
  out = value;
  return Outcome::Go;
}

// Handles X:DIR, X:IMAGE and X:IMAGE,partition=N. The path is checked when the option is parsed,
// so a wrong one ends the run before any display starts.
Outcome Mount(Options& options, std::string_view value, std::string& error) {
  // An empty value gives drive 0, which fails the letter test below instead of reading past the
  // end.
  char drive = value.empty() ? 0 : value[0];
  // Upper and lower case letters are 32 apart in ASCII, so c: and C: name the same drive.
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
  // Three characters are the least that leaves something after the colon; "A:" alone is refused.
  if (value.size() < 3 || drive < 'A' || drive > 'Z' || value[1] != ':') {
    error = "--mount: expected X:DIR or X:IMAGE with a drive letter X, not '" + std::string(value) +
            "'";
    return Outcome::Error;
  }
  std::string folder(value.substr(2));
  struct stat st;
  // Stays 0 when no partition is named; a named one counts from 1.
  int partition = 0;
  // IMAGE,partition=N: a partition of a disk image's table, where no file
  // has the whole text for its name.
  const std::size_t comma = folder.rfind(",partition=");
  // The whole text is looked up first, so an existing file whose name really contains
  // ",partition=" is mounted as itself.
  if (stat(folder.c_str(), &st) != 0 && comma != std::string::npos) {
    // ",partition=" is 11 characters long; what follows must be the number to its end.
    const std::string number = folder.substr(comma + 11);
    char* end = nullptr;
    const long n = std::strtol(number.c_str(), &end, 10);
    // strtol would accept a leading sign, so it is refused by hand. A number too large for long
    // comes back as the largest long and fails the upper limit of 64.
    if (number.empty() || *end != '\0' || n < 1 || n > 64 || number[0] == '+' || number[0] == '-') {
      error = "--mount: expected partition=N with N from 1 (the table's order), not '" +
              folder.substr(comma + 1) + "'";
      return Outcome::Error;
    }
    partition = static_cast<int>(n);
    folder.resize(comma);
    // Only an existing path of the wrong kind is reported here. A missing one falls through to the
    // general message below, which by then names it without the partition suffix.
    if (stat(folder.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      error = "--mount: " + folder + " is not a disk image file, which partition= needs";
      return Outcome::Error;
    }
  }
  // Looked up again because `folder` may have lost its suffix since the first stat.
  if (stat(folder.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    error = "--mount: " + folder + " is not a folder nor a disk image file";
    return Outcome::Error;
  }
  // Each use adds an entry, and the same drive letter given twice is not refused here.
  options.mounts.push_back({drive, folder, partition});
  return Outcome::Go;
}

// Splits N:KIND at the first colon. For "3:full" the colon is at 1, n becomes 3 and the kind
// DiskFull; both are stored only once the two halves are valid.
Outcome Fail(Options& options, std::string_view value, std::string& error) {
  static constexpr std::pair<std::string_view, FaultKind> Kinds[] = {
      {"io", FaultKind::DeviceError},   {"full", FaultKind::DiskFull},
      {"short", FaultKind::ShortWrite}, {"gone", FaultKind::Vanished},
      {"cut", FaultKind::Cut},          {"break", FaultKind::Break}};
  const std::size_t colon = value.find(':');
  long n = 0;
  // Nine digits at most keep n below 1000000000, which fits even a 32-bit long.
  bool ok = colon != std::string_view::npos && colon > 0 && colon <= 9;
  for (std::size_t k = 0; ok && k < colon; ++k) {
    ok = value[k] >= '0' && value[k] <= '9';
    // A character that is no digit still enters n here, but `ok` is then false, the loop ends and
    // the value is rejected.
    n = n * 10 + (value[k] - '0');
  }
  // On a bad number the kind is left empty, which matches no entry of Kinds.
  const std::string_view kind = ok ? value.substr(colon + 1) : std::string_view();
  const auto found = std::find_if(std::begin(Kinds), std::end(Kinds),
                                  [kind](const auto& k) { return k.first == kind; });
  if (!ok || n < 1 || found == std::end(Kinds)) {
    error =
        "--fail: expected N:io, N:full, N:short, N:gone, N:cut or N:break with N from 1, not '" +
        std::string(value) + "'";
    return Outcome::Error;
  }
  options.failKind = found->second;
  options.failAt = n;
  return Outcome::Go;
}

// Every host option, in the order of the usage.
constexpr HostOption Table[] = {
    {"display", "auto|headless|terminal|sdl", "where to show the screen (default auto)",
     [](Options& o, std::string_view v, std::string& error) {
       static constexpr std::pair<std::string_view, DisplayKind> Kinds[] = {
           {"auto", DisplayKind::Auto},
           {"headless", DisplayKind::Headless},
           {"terminal", DisplayKind::Terminal},
           {"sdl", DisplayKind::Sdl}};
       return Choose("display", v, Kinds, o.display, error);
     }},
    {"colors", "256|truecolor", "colours of the terminal display",
     [](Options& o, std::string_view v, std::string& error) {
       static constexpr std::pair<std::string_view, ColourDepth> Depths[] = {
           {"256", ColourDepth::Colors256}, {"truecolor", ColourDepth::TrueColor}};
       return Choose("colors", v, Depths, o.colours, error);
     }},
    {"mount", "X:DIR",
     "map drive X: to the folder DIR (repeatable); A: and C: are\n"
     "the current folder and Z: the root folder unless mounted;\n"
     "DIR may be a FAT disk image (floppy, or hard disk: its first\n"
     "FAT partition, or IMAGE,partition=N)",
     Mount},
    {"clock", "HH:MM:SS.hh", "the time of day the program reads (reproducible key disks)",
     [](Options& o, std::string_view v, std::string& error) {
       if (!ParseClock(v, o)) {
         error = "--clock: expected HH:MM:SS.hh (00:00:00.00 to 23:59:59.99), not '" +
                 std::string(v) + "'";
         return Outcome::Error;
       }
       // Set last, so a clock counts as given only when all four fields were accepted.
       o.clockGiven = true;
       return Outcome::Go;
     }},
    {"keys", "SEQ",
     "keys to type: a character stands for itself; \\r or \\n\n"
     "Enter, \\b Backspace, \\e Escape, \\t Tab, \\\\, \\{, \\xHH;\n"
     "{F1}..{F12} {UP} {DOWN} {LEFT} {RIGHT} {HOME} {END} {PGUP}\n"
     "{PGDN} {INS} {DEL}",
     [](Options& o, std::string_view v, std::string& error) {
       // Set even for an empty sequence: a headless run then does not turn to standard input for
       // its keys.
       o.keysGiven = true;
       // ParseKeys appends, so without this a second --keys would add to the first instead of
       // replacing it.
       o.keys.clear();
       return ParseKeys(v, o.keys, error) ? Outcome::Go : Outcome::Error;
     }},
    {"screenshot", "PAT", "a PNG of the screen at every key wait (%d: its number)",
     [](Options& o, std::string_view v, std::string& error) {
       return Name("screenshot", v, "a file name pattern", o.screenshotPattern, error);
     }},
    {"trace", "FILE", "one line per display, key and exit event",
     [](Options& o, std::string_view v, std::string& error) {
       return Name("trace", v, "a file name", o.tracePath, error);
     }},
    {"font", "FILE", "a PSF console font for text mode (default: built in)",
     [](Options& o, std::string_view v, std::string& error) {
       return Name("font", v, "a file name", o.fontPath, error);
     }},
    {"pace", "screen|vga|none",
     "the window's and terminal's 70 frames a second: for\n"
     "the fades and the prompt only, with crypts at disk speed\n"
     "(screen, the default), for every retrace wait as on the PC\n"
     "(vga), or not at all (none)",
     [](Options& o, std::string_view v, std::string& error) {
       static constexpr std::pair<std::string_view, Pace> Paces[] = {
           {"screen", Pace::Screen}, {"vga", Pace::Vga}, {"none", Pace::None}};
       return Choose("pace", v, Paces, o.pace, error);
     }},
    {"turbo", "", "the same as --pace=none",
     [](Options& o, std::string_view, std::string&) {
       // Writes the same field as --pace, so whichever of the two comes later on the command line
       // wins.
       o.pace = Pace::None;
       return Outcome::Go;
     }},
    {"dos-exit-codes", "",
     "exit code 0 after every final message, as on DOS (by\n"
     "default each has its own: 0 for DONE!, see the manual)",
     [](Options& o, std::string_view, std::string&) {
       o.dosExitCodes = true;
       return Outcome::Go;
     }},
    // The codes it asked for are the default now; accepted for scripts.
    {"exit-codes", "", "", [](Options&, std::string_view, std::string&) { return Outcome::Go; }},
    {"fail", "N:KIND",
     "make the Nth file operation fail (KIND: io, full, short,\n"
     "gone, cut, break)",
     Fail},
    cli::HelpOption<Options>,
    cli::VersionOption<Options>,
};

}  // namespace

// The host option lines are generated from Table; the switches and the exit codes are written by
// hand and must be changed along with the code that decides them. Code 2 is the one AnswerParse
// returns for an error.
std::string UsageText() {
  return "usage: mirelok1 [HOST OPTIONS] [FILE] [/SWITCH ...]\n"
         "\n"
         "Crypts FILE in place, as the DOS program MIRELOK1 did. Switches, as on DOS\n"
         "(quoted where the shell would take a ? for a pattern):\n"
         "  /PASSWORD:text  '/PASSWORD:?'  /CREATEKEY  /KEY:d  /WIPEKEY  '/?'\n"
         "\n"
         "Host options (before the DOS command line; the first argument that does not\n"
         "begin with --, or a lone --, ends them):\n" +
         cli::OptionLines<Options>(Table, 22) +
         "A value may also be given as the next word, without the =.\n"
         "\n"
         "Ctrl+Break (Ctrl+Pause) in the window and Ctrl+\\ in the terminal stop a run\n"
         "(exit code 255); Ctrl+C is a key there, as on DOS.\n"
         "\n"
         "Exit codes: 0 DONE!, the banner, the help screen; 2 a wrong host option;\n"
         "3 NO FILE SPECIFIED!; 4 FILE NOT FOUND!; 5 KEY IN d: NOT FOUND!; 6 FILE IS\n"
         "THE KEY!; 7 ERROR CREATING KEY; 8 ERROR CRYPTING FILE; 9 ERROR WIPING KEY;\n"
         "10 only the banner, nothing done, for a FILE or a word that is no switch\n"
         "(/PASWORD:x, or FILE /KEY:A /WIPEKY);\n"
         "255 a break.\n";
}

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
          // Enter on a PC keyboard gives carriage return, 13, so \n types the same key as \r and
          // not a line feed.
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
          // Each digit is looked up only if the text reaches that far, so "\x4" at the end ends in
          // the error below.
          const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
          const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
          if (high < 0 || low < 0) {
            error = "--keys: \\x needs two hexadecimal digits";
            return false;
          }
          // For \x1B, high is 1 and low is 11, giving 27, the same key as \e.
          keys.push_back({static_cast<std::uint8_t>(high * 16 + low), 0});
          // i stands on the x; this moves it to the second digit, and the loop steps past that.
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
      // For "{UP}" at i = 0, close is 3 and the name is the two characters from 1.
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
      // Leaves i on the closing brace, which the loop's own step then passes.
      i = close;
    } else {
      // UTF-8 text is typed in code page 437, as on the command line.
      std::uint8_t dos = 0;
      // The returned count is taken as the bytes used up. One is subtracted because the loop adds
      // it, so a character of several UTF-8 bytes becomes one key.
      i += HostCharToDos(text.substr(i), dos) - 1;
      keys.push_back({dos, 0});
    }
  }
  return true;
}

// Joining before splitting makes the host's quoting disappear: the arguments "A B" and "C" come
// out as A, B and C.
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
    // A run of blanks calls this repeatedly; the test keeps empty arguments out, so every result
    // has at least one character. ParseOptions relies on that when it reads pieces[1][0].
    if (!current.empty()) {
      result.push_back(current);
      if (cut != nullptr) cut->push_back(longer);
    }
    current.clear();
    longer = false;
  };
  // Emptied first so that its entries line up with those of the result, even if the caller reuses
  // the vector.
  if (cut != nullptr) cut->clear();
  // Read as unsigned: where char is signed, code page 437 bytes from 128 up would be negative and
  // pass for blanks.
  for (unsigned char c : line) {
    if (c <= 32) {
      finish();
    } else if (current.size() < 255) {
      current += static_cast<char>(c);
    } else {
      // The surplus up to the next blank is dropped, not moved to a new argument: a word of 300
      // characters keeps 255 and is marked as cut.
      longer = true;
    }
  }
  // The last word has no blank behind it to end it.
  finish();
  return result;
}

int AnswerParse(ParseResult result, const std::string& error) {
  switch (result) {
    case ParseResult::Help:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case ParseResult::Version:
      cli::PrintVersion("mirelok1");
      return 0;
    case ParseResult::Error:
      // The program's name is put in front here, so the messages in `error` come without it.
      std::fprintf(stderr, "mirelok1: %s\n", error.c_str());
      return 2;
    case ParseResult::Run:
      break;
  }
  // Below every exit code, so main can tell a run from an answer by testing for code >= 0.
  return -1;
}

// Works in three steps: host options up to the first other word, conversion and splitting of the
// rest, then two checks on the outcome. Options are stored as they are read, so after an error
// `options` holds those that came before it.
ParseResult ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  int i = 1;
  bool endMarked = false;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      endMarked = true;
      // Steps over the lone -- so that it does not become the first DOS argument.
      ++i;
      break;
    }
    // This word is not consumed: i still points at it, and it opens the DOS command line.
    if (!arg.starts_with("--")) break;
    // i goes along because an option's value may be the next word, as in "--clock 12:00:00.00",
    // which the loop must not then read as an option.
    switch (cli::ParseOption<Options>(Table, argc, argv, i, options, error, "host option")) {
      case Outcome::Go:
        break;
      case Outcome::Help:
        return ParseResult::Help;
      case Outcome::Version:
        return ParseResult::Version;
      case Outcome::Error:
        return ParseResult::Error;
    }
  }
  // The DOS program sees code page 437: the host's UTF-8 is converted here,
  // as the keyboard converts what is typed.
  std::vector<std::string> rest;
  for (; i < argc; ++i) rest.push_back(HostToDos(argv[i]));
  // The two vectors run in parallel: dosArgumentCut[k] belongs to dosArguments[k].
  options.dosArguments = SplitDosCommandLine(rest, &options.dosArgumentCut);
  // A file name written with a blank in it ('MY FILE.TXT') is cut there by
  // the DOS command line, and the part before the blank may be another
  // file: the first argument then counts as cut. One argument holding the
  // command line ("FILE /PASSWORD:X"), the name followed by a switch, is
  // split as on DOS.
  if (!rest.empty() && !options.dosArguments.empty()) {
    // The first host argument is split on its own to see whether a blank lay inside it. 'MY
    // FILE.TXT' gives MY and FILE.TXT, so MY is marked as cut; "FILE /PASSWORD:X" has a second
    // piece starting with / and is left unmarked.
    const std::vector<std::string> pieces = SplitDosCommandLine({rest[0]});
    const bool nameCut =
        pieces.size() > 1 && pieces[0] == options.dosArguments[0] && pieces[1][0] != '/';
    if (nameCut) options.dosArgumentCut[0] = true;
  }
  // A word such as --pace=none after the file name is kept as a DOS argument, and the first one
  // found is noted so that main can mention it; the run goes on. After a lone -- such words are
  // meant for the DOS side, so no note is made.
  if (!endMarked) {
    for (const std::string& argument : options.dosArguments) {
      if (cli::IsOptionWord<Options>(Table, argument)) {
        options.misplacedOption = argument;
        break;
      }
    }
  }
  return ParseResult::Run;
}

}  // namespace mirelok::host
