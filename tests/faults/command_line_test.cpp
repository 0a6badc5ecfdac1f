// Command lines that users really type wrong: each ends with the program's
// own message, or does what the DOS program did with it, and writes nothing
// it should not.
#include <gtest/gtest.h>

#include "fault_support.h"
#include "platform/code_page.h"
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
  EXPECT_EQ(r.exitCode, ExitCodeFor(c.message));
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
        // One host argument with a blank is two DOS arguments: "MY" would
        // be the file, and "FILE.TXT" is no switch.
        Typed{"NameWithBlank", {"MY FILE.TXT", "/PASSWORD:X"}, BannerStatus, "", ""},
        // Switches and names are matched without regard to case.
        Typed{"LowerCase", {"f", "/password:x"}, "DONE!", "F", "X"},
        // No value is the empty password: seed 0.
        Typed{"MissingValue", {"F", "/PASSWORD"}, "DONE!", "F", ""},
        Typed{"EmptyValue", {"F", "/PASSWORD:"}, "DONE!", "F", ""},
        // Only the first argument is the file: a second one is turned down.
        Typed{"TwoFiles", {"F", "G", "/PASSWORD:X"}, BannerStatus, "", ""},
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

// The command line is UTF-8 on the host and code page 437 to the program.
TEST(CodePage, HostTextBecomesCodePage437) {
  const struct {
    std::string host, dos;
  } cases[] = {
      {"caf\u00e9", "caf\x82"},          // e acute: 130, as the keyboard gives it
      {"\u00c9T\u00c9", "\x90T\x90"},    // E acute upper case: another byte
      {"\u00a0\u2302", "\xff\x7f"},      // no-break space, house: 255, 127
      {"\u263a", "\u263a"},              // a smiley would be byte 1, a separator: kept
      {"\u20ac", "\u20ac"},              // the euro sign has no byte: kept
      {"caf\xe9", "caf\xe9"},            // Latin-1, not UTF-8: kept
      {"\xc3", "\xc3"},                  // a character cut short
      {"\xc3\xa9\xc3", "\x82\xc3"},      // ... after a whole one
      {"\xc0\xa9", "\xc0\xa9"},          // an overlong form
      {"\xed\xa0\x80", "\xed\xa0\x80"},  // a surrogate
      {"\xa9\xc3\xa9", "\xa9\x82"},      // a stray continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::HostToDos(c.host), c.dos) << c.host;
    // Every code page 437 name goes to the host and back unchanged.
    char back[64];
    ASSERT_TRUE(host::DosToHost(c.dos, back, sizeof back)) << c.host;
    EXPECT_EQ(host::HostToDos(back), c.dos) << c.host;
  }
}

// A password with a letter beyond ASCII crypts the same however it is given:
// in UTF-8 on the command line, in --keys or on standard input, or as its
// code page 437 byte (\xHH, or what a terminal gives for e acute), so a file
// crypted one way is restored another. Bytes that are not UTF-8, a character
// cut short among them, are the password's bytes as they are.
TEST(CodePage, APasswordCryptsTheSameHoweverItIsGiven) {
  struct Way {
    std::vector<std::string> args;
    std::string input;  // standard input
  };
  struct Password {
    std::string bytes;  // code page 437
    std::vector<Way> ways;
  };
  const Password passwords[] = {
      {"caf\x82",
       {{{"F", "/PASSWORD:caf\u00e9"}, ""},
        {{"--keys=CAF\\x82\\r", "F", "/PASSWORD:?"}, ""},
        {{"--keys=caf\u00e9\\r", "F", "/PASSWORD:?"}, ""},
        {{"F", "/PASSWORD:?"}, "caf\u00e9\n"},
        {{"F", "/PASSWORD:?"}, "CAF\x82\n"}}},
      {"\xe9\xc3",
       {{{"F", "/PASSWORD:\xe9\xc3"}, ""},
        {{"--keys=\xe9\xc3\\r", "F", "/PASSWORD:?"}, ""},
        {{"F", "/PASSWORD:?"}, "\xe9\xc3\n"}}},
  };
  for (const Password& p : passwords) {
    TempDir dir;
    const Bytes plain = RandomBytes(40000, 31);
    WriteFile(dir / "F", plain);
    const Bytes crypted = CryptWithBlock(plain, PasswordKey(p.bytes));
    bool isCrypted = false;
    for (const Way& w : p.ways) {
      const std::string how = w.args[0] + " " + w.input;
      EXPECT_EQ(RunMirelok(dir.path(), w.args, w.input).exitCode, 0) << how;
      isCrypted = !isCrypted;
      EXPECT_TRUE(ReadFile(dir / "F") == (isCrypted ? crypted : plain)) << how;
    }
  }
}

// Names go back to the host's form for the lookup: UTF-8 names, names that
// are not UTF-8 and characters without a code page 437 byte are all found.
TEST(CodePage, FileNamesAreFoundAsTheHostSpellsThem) {
  for (const std::string name : {"caf\u00e9.txt", "caf\xe9.doc", "\u20ac\u00e9.txt"}) {
    TempDir dir;
    const Bytes plain = RandomBytes(20000, 32);
    WriteFile(dir / name, plain);
    const auto r = RunMirelok(dir.path(), {"--screenshot=s%d.png", name, "/PASSWORD:X"});
    EXPECT_EQ(r.exitCode, 0) << name;
    EXPECT_EQ(FinalMessage(dir.path()), "DONE!") << name;
    EXPECT_TRUE(ReadFile(dir / name) == CryptWithBlock(plain, PasswordKey("X"))) << name;
  }
}

// Two names that are one name to DOS, the UTF-8 "\u0398" and the Latin-1 byte
// 0xE9 (both code page 437 byte 0xE9): whichever is given, the other may be
// the file meant, and neither is crypted.
TEST(CodePage, ANameInBothSpellingsOpensNeither) {
  TempDir dir;
  const std::string utf8 = "\u0398.txt", latin1 = "\xe9.txt";
  const Bytes a = RandomBytes(20000, 33), b = RandomBytes(20000, 34);
  WriteFile(dir / utf8, a);
  WriteFile(dir / latin1, b);
  for (const std::string& name : {latin1, utf8}) {
    RemoveScreenshots(dir.path());
    EXPECT_EQ(RunMirelok(dir.path(), {"--screenshot=s%d.png", name, "/PASSWORD:X"}).exitCode, 4);
    EXPECT_EQ(FinalMessage(dir.path()), "FILE NOT FOUND!") << name;
  }
  EXPECT_TRUE(ReadFile(dir / utf8) == a);
  EXPECT_TRUE(ReadFile(dir / latin1) == b);
  // Alone, either spelling is found.
  fs::remove(dir / utf8);
  RemoveScreenshots(dir.path());
  EXPECT_EQ(RunMirelok(dir.path(), {"--screenshot=s%d.png", latin1, "/PASSWORD:X"}).exitCode, 0);
  EXPECT_EQ(FinalMessage(dir.path()), "DONE!");
  EXPECT_TRUE(ReadFile(dir / latin1) == CryptWithBlock(b, PasswordKey("X")));
}

}  // namespace
}  // namespace mirelok::faults
