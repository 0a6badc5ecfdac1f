// Every example of the README, the guides in docs/ and the manual pages runs
// as it stands, in a temporary folder, against the built programs.
//
// In Markdown an example is a fenced block: ```sh is a script run whole,
// ```console holds "$ " commands (run in order) among their output, ```bash
// holds the source tree's own commands (building, testing, packaging: run by
// CI itself), whose scripts must exist, and ```text is output or prose.
// A fence of any other kind fails, so that no example goes unrun. In a
// manual page every .nf block of EXAMPLES is an example: its "$ " lines
// where it has any, else every line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "tools.h"

namespace mirelok::testing {
namespace {

namespace fs = std::filesystem;

struct Example {
  int line = 0;      // where the block starts in its file
  std::string kind;  // sh, console, bash
  std::string script;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The commands of a block written as a terminal session: its "$ " lines.
std::string Commands(const std::vector<std::string>& lines) {
  std::string script;
  for (const std::string& line : lines) {
    if (line.starts_with("$ ")) script += line.substr(2) + "\n";
  }
  return script;
}

// The fenced blocks of a Markdown file; a fence of an unknown kind is an
// error, reported in `errors`.
std::vector<Example> MarkdownExamples(const std::string& text, std::vector<std::string>& errors) {
  std::vector<Example> examples;
  const std::vector<std::string> lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("```")) continue;
    const std::string kind = lines[i].substr(3);
    std::vector<std::string> body;
    std::size_t end = i + 1;
    while (end < lines.size() && !lines[end].starts_with("```")) body.push_back(lines[end++]);
    const int at = static_cast<int>(i) + 1;
    if (kind == "sh" || kind == "bash") {
      std::string script;
      for (const std::string& line : body) script += line + "\n";
      examples.push_back({at, kind, script});
    } else if (kind == "console") {
      examples.push_back({at, kind, Commands(body)});
    } else if (kind != "text") {
      errors.push_back("line " + std::to_string(at) + ": a block of kind '" + kind +
                       "', neither sh, console, bash nor text");
    }
    i = end;
  }
  return examples;
}

// roff's escapes as they print.
std::string Unroff(std::string line) {
  const std::pair<const char*, const char*> escapes[] = {
      {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\&", ""}, {"\\e", "\\"}};
  for (const auto& [from, to] : escapes) {
    for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from, at)) {
      line.replace(at, std::string(from).size(), to);
      at += std::string(to).size();
    }
  }
  return line;
}

// The .nf blocks of a manual page's EXAMPLES section.
std::vector<Example> ManualExamples(const std::string& text) {
  std::vector<Example> examples;
  const std::vector<std::string> lines = Lines(text);
  bool inExamples = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(".SH")) inExamples = lines[i] == ".SH EXAMPLES";
    if (!inExamples || lines[i] != ".nf") continue;
    std::vector<std::string> body;
    std::size_t end = i + 1;
    for (; end < lines.size() && lines[end] != ".fi"; ++end) body.push_back(Unroff(lines[end]));
    bool session = false;
    for (const std::string& line : body) session = session || line.starts_with("$ ");
    std::string script;
    if (session) {
      script = Commands(body);
    } else {
      for (const std::string& line : body) script += line + "\n";
    }
    examples.push_back({static_cast<int>(i) + 1, session ? "console" : "sh", script});
    i = end;
  }
  return examples;
}

// The files the examples work on, as a user's folder holds them: letters
// and a report crypted with the password B, so that the examples that crypt
// can crypt them (once more) and those that recover find their key.
const char* const Fixture = R"(set -e
letter() {
  printf 'Dear Sir,\r\nThank you for your letter of the 12th. %s\r\n' "$2"
  for i in 1 2 3 4 5 6 7 8; do
    printf 'The order of %d boxes of paper will leave our store on Monday, as agreed.\r\n' "$i"
  done
  printf 'Yours faithfully,\r\nA. Clerk\r\n'
}
mkdir old
letter LETTER.TXT 'We shall write again.' >LETTER.TXT
letter REPORT.DOC 'The report follows.' >REPORT.DOC
letter A.TXT 'A.' >A.TXT
letter B.TXT 'B.' >B.TXT
letter C.TXT 'C.' >C.TXT
letter old 'Old.' >old/LETTER.TXT
letter old 'Notes.' >old/NOTES.TXT
crypt() {
  for f in "$@"; do mirelok1 --display=headless "$f" /PASSWORD:B </dev/null 2>/dev/null; done
}
crypt LETTER.TXT REPORT.DOC A.TXT B.TXT C.TXT
(cd old && crypt LETTER.TXT NOTES.TXT)
# A floppy image holding two of them, where mtools is there to make one.
if command -v mformat >/dev/null && command -v mcopy >/dev/null; then
  mformat -C -f 1440 -i FLOPPY.IMG ::
  mcopy -i FLOPPY.IMG LETTER.TXT REPORT.DOC ::
fi
)";

// Before each example: a person at the keyboard types the password "secret"
// and Enter at the prompt, and a key at the end of the run; an example that
// gives its own standard input keeps it. The keys are a here-string, not a
// pipe, so that a run that reads none of them leaves no writer to break.
const char* const Keyboard = R"(set -eo pipefail
mirelok1() {
  if [ /dev/stdin -ef /dev/null ]; then
    command mirelok1 "$@" <<<secret
  else
    command mirelok1 "$@"
  fi
}
)";

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Path() {
  return Quote(fs::path(BinaryPath()).parent_path().string() + ":" +
               fs::path(MIRELOK_RECOVER_BINARY).parent_path().string() + ":") +
         "\"$PATH\"";
}

// Runs one example in a fresh folder holding the fixture; "" when it
// succeeds, else what it printed.
std::string RunExample(const Example& example) {
  TempDir dir;
  WriteText(dir / ".fixture.sh", Fixture);
  WriteText(dir / ".example.sh", std::string(Keyboard) + example.script);
  const std::string env = "cd " + Quote(dir.path().string()) +
                          " && env -u DISPLAY -u WAYLAND_DISPLAY PATH=" + Path() + " ";
  const ShellResult fixture = Shell(env + "bash .fixture.sh </dev/null 2>&1");
  if (fixture.status != 0) return "the fixture failed: " + fixture.output;
  fs::remove(dir / ".fixture.sh");
  const ShellResult run = Shell(env + "bash .example.sh </dev/null 2>&1");
  if (run.status == 0) return "";
  return "exit status " + std::to_string(run.status) + ":\n" + run.output;
}

// The documents, relative to the source tree.
std::vector<std::string> Documents() {
  std::vector<std::string> names = {"README.md"};
  const fs::path source = MIRELOK_SOURCE_DIR;
  for (const char* folder : {"docs", "docs/man"}) {
    for (const auto& entry : fs::directory_iterator(source / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".md" || ext == ".1") {
        names.push_back(fs::relative(entry.path(), source).string());
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Examples : public ::testing::TestWithParam<std::string> {};

TEST_P(Examples, RunAsTheyStand) {
  const std::string name = GetParam();
  const std::string text = ReadText(std::string(MIRELOK_SOURCE_DIR) + "/" + name);
  std::vector<std::string> errors;
  const std::vector<Example> examples =
      name.ends_with(".1") ? ManualExamples(text) : MarkdownExamples(text, errors);
  for (const std::string& error : errors) ADD_FAILURE() << name << ": " << error;
  std::string skipped;
  for (const Example& example : examples) {
    if (example.kind == "bash") {
      // The source tree's commands: every script they name is there.
      static const std::regex script(R"(bash (scripts/[A-Za-z0-9_.-]+))");
      for (std::sregex_iterator at(example.script.begin(), example.script.end(), script), end;
           at != end; ++at) {
        EXPECT_TRUE(fs::is_regular_file(fs::path(MIRELOK_SOURCE_DIR) / (*at)[1].str()))
            << name << ":" << example.line << ": " << (*at)[1];
      }
      continue;
    }
    if (example.script.find("FLOPPY.IMG") != std::string::npos &&
        !(HaveTool("mformat") && HaveTool("mcopy"))) {
      skipped += " " + name + ":" + std::to_string(example.line);
      continue;
    }
    EXPECT_EQ(RunExample(example), "") << name << ":" << example.line << ":\n" << example.script;
  }
  if (!skipped.empty())
    GTEST_SKIP() << "mtools is not installed to make a floppy image for" << skipped;
}

// The anchors of a Markdown file's headings, as the web's renderers make
// them: lower case, blanks as "-", other punctuation left out.
std::vector<std::string> Anchors(const std::string& text) {
  std::vector<std::string> anchors;
  bool fenced = false;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with("```")) fenced = !fenced;
    if (fenced || !line.starts_with("#")) continue;
    std::string anchor;
    for (char c : line.substr(line.find_first_not_of('#'))) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (std::isalnum(u) || c == '-' || c == '_' || u >= 0x80) {
        anchor += static_cast<char>(std::tolower(u));
      } else if (c == ' ') {
        anchor += '-';
      }
    }
    anchors.push_back(anchor.substr(anchor.find_first_not_of('-')));
  }
  return anchors;
}

// Every link of a Markdown document to another file of the tree leads to a
// file that is there, and to a heading of it that is there.
TEST_P(Examples, LinksLeadToWhatIsThere) {
  const std::string name = GetParam();
  if (!name.ends_with(".md")) return;
  const fs::path doc = fs::path(MIRELOK_SOURCE_DIR) / name;
  const std::string text = ReadText(doc.string());
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  for (std::sregex_iterator at(text.begin(), text.end(), link), end; at != end; ++at) {
    const std::string target = (*at)[1];
    if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
    const std::size_t hash = target.find('#');
    const std::string file = target.substr(0, hash);
    const fs::path path = file.empty() ? doc : doc.parent_path() / file;
    if (!fs::exists(path)) {
      ADD_FAILURE() << name << ": a link to " << target << ", which is not there";
      continue;
    }
    if (hash == std::string::npos || path.extension() != ".md") continue;
    const std::vector<std::string> anchors = Anchors(ReadText(path.string()));
    EXPECT_NE(std::find(anchors.begin(), anchors.end(), target.substr(hash + 1)), anchors.end())
        << name << ": a link to " << target << ", a heading that is not there";
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, Examples, ::testing::ValuesIn(Documents()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace mirelok::testing
