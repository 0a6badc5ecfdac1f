// The long options of a command line, each described once in a table: its
// name, the value it takes, what it does and its help. The parsing, the
// option lines of the usage text and the test for a word that names an
// option all come from the table, for mirelok1 and mirelok1-recover alike.
#pragma once

#include <strings.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace mirelok::cli {

// What a word of the command line asks for.
enum class Outcome { Go, Help, Version, Error };

template <class Target>
struct Option {
  std::string_view name;  // without the leading --
  // What the usage shows after "=" ("X:DIR", "auto|headless"); empty for an
  // option without a value.
  std::string_view value;
  // The help, lines separated by \n; empty for an option that the usage
  // does not list (still accepted and named by IsOptionWord).
  std::string_view help;
  // Applies the option with its value (empty for one without); on Error,
  // `error` holds the reason.
  Outcome (*apply)(Target& target, std::string_view value, std::string& error);
};

// Help and version are options like the others.
template <class Target>
constexpr Option<Target> HelpOption = {
    "help", "", "print this help and exit",
    [](Target&, std::string_view, std::string&) { return Outcome::Help; }};
template <class Target>
constexpr Option<Target> VersionOption = {
    "version", "", "print the version and exit",
    [](Target&, std::string_view, std::string&) { return Outcome::Version; }};

// Parses the option in argv[i], a word that begins with "--" and is not "--"
// alone. Its value follows an "=" or is the next word, which `i` then steps
// over. `what` names options in the message for an unknown one ("option",
// "host option").
template <class Target>
Outcome ParseOption(std::span<const Option<Target>> table, int argc, const char* const* argv,
                    int& i, Target& target, std::string& error, std::string_view what = "option") {
  const std::string_view word = argv[i];
  const std::size_t equals = word.find('=');
  const std::string_view name =
      word.substr(2, equals == std::string_view::npos ? equals : equals - 2);
  for (const Option<Target>& option : table) {
    if (option.name != name) continue;
    std::string_view value;
    if (option.value.empty()) {
      if (equals != std::string_view::npos) {
        error = "--" + std::string(name) + " takes no value (see --help)";
        return Outcome::Error;
      }
    } else if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      error = "--" + std::string(name) + " needs a value (see --help)";
      return Outcome::Error;
    }
    return option.apply(target, value, error);
  }
  error = "unknown " + std::string(what) + " '" + std::string(word) + "' (see --help)";
  return Outcome::Error;
}

// Whether `word` is --NAME or --NAME=... with NAME one of the table's, in
// any case.
template <class Target>
bool IsOptionWord(std::span<const Option<Target>> table, std::string_view word) {
  if (!word.starts_with("--")) return false;
  const std::string_view name = word.substr(2, word.find('=') - 2);
  for (const Option<Target>& option : table) {
    if (name.size() == option.name.size() &&
        strncasecmp(name.data(), option.name.data(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

// The usage's lines for the options: "  --name=VALUE", then the help from
// column `column` on, on the same line when the name leaves two blanks
// before it and on the next line when it does not.
template <class Target>
std::string OptionLines(std::span<const Option<Target>> table, std::size_t column) {
  std::string text;
  for (const Option<Target>& option : table) {
    if (option.help.empty()) continue;
    std::string line = "  --" + std::string(option.name);
    if (!option.value.empty()) line += "=" + std::string(option.value);
    std::string_view help = option.help;
    if (line.size() + 2 > column) {
      text += line + "\n";
      line.clear();
    }
    while (true) {
      const std::size_t end = help.find('\n');
      line.append(column - line.size(), ' ');
      line += help.substr(0, end);
      text += line + "\n";
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
      line.clear();
    }
  }
  return text;
}

// What --version prints, as the GNU coding standards ask: the program and
// its version, the copyright, the licence and that there is no warranty.
inline void PrintVersion(const char* program) {
  std::printf(
      "%s %s\n%s\n"
      "License MIT: <https://opensource.org/license/mit>\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n",
      program, MIRELOK_VERSION, MIRELOK_COPYRIGHT);
}

}  // namespace mirelok::cli
