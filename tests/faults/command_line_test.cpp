// Command lines that users really type wrong: each ends with the program's
// own message, or does what the DOS program did with it, and writes nothing
// it should not.
#include <gtest/gtest.h>

#include "fault_support.h"
#include "run.h"

namespace mirelok::faults {
namespace {

using testing::ReadFile;
using testing::RunMirelok;
using testing::TempDir;
using testing::WriteFile;

struct Typed {
  const char* name;
  std::vector<std::string> args;
  const char* message;
  const char* crypted;   // the file that must come out crypted, "" for none
  const char* password;  // ... with this password
};

class Typo : public ::testing::TestWithParam<Typed> {};

TEST_P(Typo, GivesItsMessageAndTouchesOnlyWhatItNames) {
  const Typed& c = GetParam();
  TempDir dir;
  const std::vector<std::string> files = {"report.doc", "MY FILE.TXT", "F", "G"};
  std::vector<Bytes> plain;
  for (std::size_t i = 0; i < files.size(); ++i) {
    plain.push_back(RandomBytes(20000, static_cast<std::uint32_t>(i + 20)));
    WriteFile(dir / files[i], plain.back());
  }
  std::vector<std::string> args = {"--screenshot=s%d.png"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto r = RunMirelok(dir.path(), args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(FinalMessage(dir.path()), c.message);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Bytes want =
        files[i] == c.crypted ? CryptWithBlock(plain[i], PasswordKey(c.password)) : plain[i];
    EXPECT_TRUE(ReadFile(dir / files[i]) == want) << files[i];
  }
  // Nothing new in the folder but the screenshot.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename() != "s1.png") ++entries;
  }
  EXPECT_EQ(entries, files.size());
}

const std::string Long300(300, 'B');
const std::string LongPassword = "/PASSWORD:" + std::string(290, 'A');

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Typo,
    ::testing::Values(
        // A Linux path: the "/" makes it a switch to DOS.
        Typed{"LinuxPath", {"./report.doc", "/PASSWORD:X"}, "NO FILE SPECIFIED!", "", ""},
        // One host argument with a blank is two DOS arguments: "MY" is the file.
        Typed{"NameWithBlank", {"MY FILE.TXT", "/PASSWORD:X"}, "FILE NOT FOUND!", "", ""},
        // Switches and names are matched without regard to case.
        Typed{"LowerCase", {"f", "/password:x"}, "DONE!", "F", "X"},
        // No value is the empty password: seed 0.
        Typed{"MissingValue", {"F", "/PASSWORD"}, "DONE!", "F", ""},
        Typed{"EmptyValue", {"F", "/PASSWORD:"}, "DONE!", "F", ""},
        // Only the first argument is the file.
        Typed{"TwoFiles", {"F", "G", "/PASSWORD:X"}, "DONE!", "F", "X"},
        // An empty argument is no argument.
        Typed{"EmptyArgument", {"", "F", "", "/PASSWORD:X"}, "DONE!", "F", "X"},
        // A switch first: the file must come first.
        Typed{"SwitchFirst", {"/PASSWORD:X", "F"}, "NO FILE SPECIFIED!", "", ""},
        // 300 characters are cut to 255: no such file, nothing created.
        Typed{"LongName", {Long300, "/PASSWORD:X"}, "FILE NOT FOUND!", "", ""},
        // ... and a long password keeps its first 245 characters (an odd
        // number of A's: seed 'A'; all 290 would give seed 0).
        Typed{"LongPassword", {"F", LongPassword}, "DONE!", "F", "AAAAAAAAA"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelok::faults
