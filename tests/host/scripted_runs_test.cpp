// What a script sees of a headless run: the final message on standard error,
// its exit code, a password prompt whose keys run out, and a
// host option written after the file name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"

namespace mirelok::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Data(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return data;
}

std::vector<std::string> With(std::vector<std::string> args, const std::string& first) {
  args.insert(args.begin(), first);
  return args;
}

// The lines after a run that showed only the banner, and after a first
// argument that cannot be the file name.
const char* const BannerHint =
    "no switch was given, so there is only the banner to show; run mirelok1 --help, or "
    "mirelok1 '/?' for the help screen";
const char* const FileNameHint =
    "the file name comes first, before the switches, and cannot hold a '/': cd to its folder "
    "first, or map the folder to a drive with --mount=D:FOLDER and name the file D:NAME";

#define BannerSwitches                                                                   \
  "so only the banner was shown and nothing was done; the switches are /PASSWORD:text, " \
  "/PASSWORD:?, /KEY:d, /WIPEKEY, /CREATEKEY and /? (see mirelok1 --help)"

struct Ending {
  const char* name;
  std::vector<std::string> args;
  const char* message;    // the line on standard error after "mirelok1: ", "" for none
  int code;               // the exit code (0 for all with --dos-exit-codes)
  const char* hint = "";  // a line after it, "" for none
};

class FinalMessage : public ::testing::TestWithParam<Ending> {};

// Each message is printed as it stands on the screen (code page 437 as
// UTF-8) and has an exit code of its own; --exit-codes, which asked for
// them, is still taken; with --dos-exit-codes every run ends with 0, as on
// DOS.
TEST_P(FinalMessage, IsPrintedAndHasItsOwnExitCode) {
  const Ending& c = GetParam();
  for (const char* option : {"", "--exit-codes", "--dos-exit-codes"}) {
    SCOPED_TRACE(*option ? option : "no option");
    TempDir dir;
    WriteFile(dir / "F", Data(49152));
    WriteFile(dir / "MIRELOK.KEY", Data(1 << 20));
    const auto r = RunMirelok(dir.path(), *option ? With(c.args, option) : c.args);
    EXPECT_EQ(r.exitCode, std::string(option) == "--dos-exit-codes" ? 0 : c.code);
    EXPECT_EQ(r.trace.back(), "exit " + std::to_string(r.exitCode));
    std::string lines = *c.message ? std::string("mirelok1: ") + c.message + "\n" : "";
    if (*c.hint) lines += std::string("mirelok1: ") + c.hint + "\n";
    EXPECT_EQ(r.stderrText, lines);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, FinalMessage,
    ::testing::Values(
        Ending{"Done", {"F", "/PASSWORD:X"}, "DONE!", 0},
        Ending{"NoFileSpecified", {"/PASSWORD:X", "F"}, "NO FILE SPECIFIED!", 3, FileNameHint},
        Ending{"PathAsFileName", {"./F", "/PASSWORD:X"}, "NO FILE SPECIFIED!", 3, FileNameHint},
        Ending{"KeySwitchFirst", {"/KEY:A", "F"}, "NO FILE SPECIFIED!", 3, FileNameHint},
        Ending{"FileNotFound", {"NOPE", "/PASSWORD:X"}, "FILE NOT FOUND!", 4},
        Ending{"KeyNotFound", {"F", "/KEY:Q"}, "KEY IN Q: NOT FOUND!", 5},
        // Drive character 0xE9 is a theta in code page 437.
        Ending{"KeyNotFoundOnAnOddDrive", {"F", "/KEY:\xE9"}, "KEY IN \u0398: NOT FOUND!", 5},
        Ending{"FileIsTheKey", {"MIRELOK.KEY", "/KEY:A"}, "FILE IS THE KEY!", 6},
        Ending{"ErrorCreatingKey", {"/CREATEKEY", "/KEY:Q"}, "ERROR CREATING KEY", 7},
        Ending{"ErrorCrypting",
               {"--fail=8:io", "F", "/PASSWORD:X"},
               "ERROR CRYPTING FILE: bytes 0 to 16383 of 49152 crypted, the rest as it was",
               8},
        Ending{
            "ErrorWipingKey", {"--fail=26:io", "F", "/KEY:A", "/WIPEKEY"}, "ERROR WIPING KEY", 9},
        // The banner and the help screen end without a final message; the
        // banner, which a script cannot see, with a hint.
        Ending{"Banner", {}, "", 0, BannerHint},
        // Words that lead to the banner did nothing their user asked for:
        // the first word that is no switch is named, a value never (it may
        // be the password).
        Ending{"BannerForUnixHelp", {"-h"}, "'-h' is no switch, " BannerSwitches, 10},
        Ending{"BannerForUnixVersion", {"-V"}, "'-V' is no switch, " BannerSwitches, 10},
        Ending{"BannerForAFileAlone",
               {"F"},
               "no switch says what to do with 'F', " BannerSwitches,
               10},
        Ending{"BannerForAFileAndWipeKey",
               {"F", "/WIPEKEY"},
               "no switch says what to do with 'F', " BannerSwitches,
               10},
        Ending{
            "BannerForAUnixPassword", {"F", "-p", "x"}, "'-p' is no switch, " BannerSwitches, 10},
        Ending{"BannerForAMisspelledSwitch",
               {"F", "/PASWORD:secret"},
               "'/PASWORD:...' is no switch, " BannerSwitches,
               10},
        Ending{"BannerForASwitchWithoutSlash",
               {"PASSWORD:x"},
               "no switch says what to do with 'PASSWORD:...', " BannerSwitches,
               10},
        Ending{
            "BannerForAShortSwitch", {"F", "/P:x"}, "'/P:...' is no switch, " BannerSwitches, 10},
        Ending{"Help", {"/?"}, "", 0}),
    CaseName());

struct Stray {
  const char* name;
  std::vector<std::string> args;
  const char* line;   // the line on standard error after "mirelok1: "
  bool cryptedOnDos;  // F is crypted with --dos-exit-codes
  bool keyMadeOnDos;  // ... or MIRELOK.KEY made anew
};

class StrayWord : public ::testing::TestWithParam<Stray> {};

// A mode's command line with a word that is no switch beyond the file name
// would do less than its user asked (no wipe, the wrong password) and say
// DONE!: it shows the banner instead, touches neither file, exits 10 and
// names the word, never a value or a piece of the password. With
// --dos-exit-codes the word is ignored, as on DOS, and named so.
TEST_P(StrayWord, TurnsTheRunDownUnlessDosExitCodesAreKept) {
  const Stray& c = GetParam();
  for (const bool dos : {false, true}) {
    SCOPED_TRACE(dos ? "--dos-exit-codes" : "no option");
    TempDir dir;
    const Bytes plain = Data(49152), key = Data(1 << 15);
    WriteFile(dir / "F", plain);
    WriteFile(dir / "MIRELOK.KEY", key);
    const auto r = RunMirelok(dir.path(), dos ? With(c.args, "--dos-exit-codes") : c.args);
    EXPECT_EQ(r.stderrText.find("secret"), std::string::npos) << r.stderrText;
    if (!dos) {
      EXPECT_EQ(r.exitCode, 10);
      EXPECT_EQ(r.stderrText, std::string("mirelok1: ") + c.line + ", " BannerSwitches "\n");
      EXPECT_TRUE(ReadFile(dir / "F") == plain);
      EXPECT_TRUE(ReadFile(dir / "MIRELOK.KEY") == key);
      continue;
    }
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stderrText, std::string("mirelok1: ") + c.line +
                                ", so it is ignored, as on DOS with --dos-exit-codes\n"
                                "mirelok1: DONE!\n");
    EXPECT_EQ(ReadFile(dir / "F") != plain, c.cryptedOnDos);
    EXPECT_EQ(ReadFile(dir / "MIRELOK.KEY") != key, c.keyMadeOnDos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, StrayWord,
    ::testing::Values(
        // The key would be left as it was.
        Stray{
            "MisspelledWipeKey", {"F", "/KEY:A", "/WIPEKY"}, "'/WIPEKY' is no switch", true, false},
        Stray{"ExtraFileName", {"F", "G", "/KEY:A"}, "'G' is no switch", true, false},
        Stray{"MisspelledSwitchWithAValue",
              {"F", "/PASWORD:secret", "/KEY:A"},
              "'/PASWORD:...' is no switch",
              true,
              false},
        Stray{"UnixOption", {"F", "-v", "/PASSWORD:x"}, "'-v' is no switch", true, false},
        // One host argument: the command line ends the password at the
        // blank, and the rest would be dropped. A word after a password is
        // never named.
        Stray{"PasswordWithABlank",
              {"F", "/PASSWORD:open secret"},
              "the word after /PASSWORD:... is no switch (not named: it may be the rest of a "
              "password that the command line cut at a blank; type such a password at "
              "/PASSWORD:?)",
              true,
              false},
        // No prompt is shown: the run ends at once, with no break.
        Stray{"BeforeThePrompt",
              {"--keys=x\\r", "F", "/PASSWORD:?", "/X"},
              "'/X' is no switch",
              true,
              false},
        // Key-disk creation names no file: any word but a switch is stray.
        Stray{"KeyDiskWithAFile", {"/CREATEKEY", "F"}, "'F' is no switch", false, true},
        Stray{"KeyDiskWithAWordFirst",
              {"/CREATEKY", "/CREATEKEY"},
              "'/CREATEKY' is no switch",
              false,
              true}),
    CaseName());

// What the program itself matches is no stray word: switches by their start
// (/WIPEKEY: is /WIPEKEY, /KEYBOARD is /KEY), and the file in first place of
// a key-disk creation, which does not look at it.
TEST(Scripts, WordsTheProgramMatchesRunTheMode) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"F", "/PASSWORD:x", "/WIPEKEY:"},
        std::vector<std::string>{"F", "/keyboard", "/WipeKeyNow"},
        std::vector<std::string>{"F", "/CREATEKEY:B", "/KEY:A"}}) {
    SCOPED_TRACE(args.back());
    TempDir dir;
    const Bytes plain = Data(100);
    WriteFile(dir / "F", plain);
    WriteFile(dir / "MIRELOK.KEY", Data(1 << 15));
    const auto r = RunMirelok(dir.path(), args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stderrText, "mirelok1: DONE!\n");
  }
}

struct Prompt {
  const char* name;
  std::vector<std::string> args;
  const char* input;  // standard input
  bool ends;          // the password was ended with Enter
};

class PasswordPrompt : public ::testing::TestWithParam<Prompt> {};

// Keys that run out before Enter at the prompt are a break: the file stays
// as it was, and one line says why. At the final key wait running out
// still means Enter.
TEST_P(PasswordPrompt, KeysThatRunOutAreABreak) {
  const Prompt& c = GetParam();
  TempDir dir;
  const Bytes plain = Data(30000);
  WriteFile(dir / "F", plain);
  WriteFile(dir / "MIRELOK.KEY", Data(1 << 20));
  const auto r = RunMirelok(dir.path(), c.args, c.input);
  if (c.ends) {
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.stderrText.ends_with("mirelok1: DONE!\n")) << r.stderrText;
    EXPECT_NE(ReadFile(dir / "F"), plain);
    return;
  }
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.stderrText,
            "mirelok1: no key left at the password prompt; stopped, the file is untouched\n");
  EXPECT_EQ(ReadFile(dir / "F"), plain);
  EXPECT_EQ(r.trace.back(), "exit 255");
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, PasswordPrompt,
    ::testing::Values(Prompt{"NoKeysAtAll", {"F", "/PASSWORD:?"}, "", false},
                      Prompt{"KeysWithoutEnter", {"--keys=abc", "F", "/PASSWORD:?"}, "", false},
                      Prompt{"InputWithoutEnter", {"F", "/PASSWORD:?"}, "abc", false},
                      // An extended key's scan code is no key of its own.
                      Prompt{"ExtendedKeyLast", {"--keys=ab{F1}", "F", "/PASSWORD:?"}, "", false},
                      Prompt{"KeysWithEnter", {"--keys=abc\\r", "F", "/PASSWORD:?"}, "", true},
                      Prompt{"InputWithEnter", {"F", "/PASSWORD:?"}, "abc\n", true},
                      // Key-file mode wins over the prompt: no prompt at all.
                      Prompt{"KeyFileModeWins", {"F", "/PASSWORD:?", "/KEY:A"}, "", true}),
    CaseName());

struct Surprise {
  const char* name;
  std::vector<std::string> args;
  std::size_t keyBytes, dataBytes;
  const char* notice;  // a part of the one line before "DONE!", "" for none
};

class Notice : public ::testing::TestWithParam<Surprise> {};

// A run that does less than its user may think does it as on DOS, says
// DONE! and exit code 0, and says on standard error, in one line, what it
// did: the password given is never repeated there.
TEST_P(Notice, SaysWhatTheRunDid) {
  const Surprise& c = GetParam();
  TempDir dir;
  const Bytes plain = Data(c.dataBytes);
  WriteFile(dir / "F", plain);
  WriteFile(dir / "MIRELOK.KEY", Bytes(c.keyBytes, 0x5A));
  const auto r = RunMirelok(dir.path(), c.args);
  EXPECT_EQ(r.exitCode, 0);
  const std::string done = "mirelok1: DONE!\n";
  ASSERT_TRUE(r.stderrText.ends_with(done)) << r.stderrText;
  const std::string before = r.stderrText.substr(0, r.stderrText.size() - done.size());
  if (!*c.notice) {
    EXPECT_EQ(before, "");
    return;
  }
  EXPECT_TRUE(before.starts_with("mirelok1: ")) << before;
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << before;
  EXPECT_NE(before.find(c.notice), std::string::npos) << before;
  EXPECT_EQ(before.find("secret"), std::string::npos) << before;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Notice,
    ::testing::Values(
        // Only so many bytes at the start of each block are crypted.
        Surprise{"KeyShorterThanABlock",
                 {"F", "/KEY:A"},
                 100,
                 40000,
                 "A:\\MIRELOK.KEY holds only 100 bytes"},
        Surprise{"EmptyKey", {"F", "/KEY:A"}, 0, 40000, "A:\\MIRELOK.KEY is empty"},
        // The whole file is crypted.
        Surprise{"ShortKeyLongerThanTheFile", {"F", "/KEY:A"}, 100, 60, ""},
        Surprise{"KeyLongerThanABlock", {"F", "/KEY:A"}, 20000, 40000, ""},
        // The empty password: a key block anyone can make.
        Surprise{"EmptyPassword", {"F", "/PASSWORD:"}, 0, 100, "/PASSWORD gives no password"},
        Surprise{"NoPassword", {"F", "/PASSWORD"}, 0, 100, "/PASSWORD gives no password"},
        Surprise{"PasswordWithEquals",
                 {"F", "/PASSWORD=secret"},
                 0,
                 100,
                 "/PASSWORD=... is read as /PASSWORD with no password"},
        Surprise{"PasswordRunOn",
                 {"F", "/PASSWORDsecret"},
                 0,
                 100,
                 "/PASSWORD... is read as /PASSWORD with no password"},
        // A later /PASSWORD:secret is not taken either: the first one counts.
        Surprise{"EmptyPasswordFirst",
                 {"F", "/PASSWORD:", "/PASSWORD:secret"},
                 0,
                 100,
                 "/PASSWORD gives no password"},
        Surprise{"Password", {"F", "/PASSWORD:secret"}, 0, 100, ""},
        // Enter at once at the prompt is the user's own choice.
        Surprise{"EmptyPasswordTyped", {"--keys=\\r", "F", "/PASSWORD:?"}, 0, 100, ""},
        // Key-file mode wins.
        Surprise{"KeyAndPassword",
                 {"F", "/PASSWORD:secret", "/KEY:A"},
                 1 << 20,
                 100,
                 "crypted with the key file A:\\MIRELOK.KEY, not with the password"}),
    CaseName());

TEST(Scripts, NoPromptForAMissingFile) {
  TempDir dir;
  const auto r = RunMirelok(dir.path(), {"NOPE", "/PASSWORD:?"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.stderrText, "mirelok1: FILE NOT FOUND!\n");
}

// A host option after the file name stays part of the DOS command line, with
// a hint (after a lone -- it was meant so), where it is no switch: the run is
// turned down, and no trace written.
TEST(Scripts, HostOptionAfterTheFileNameGetsAHint) {
  const std::string hint = "host options go before the file name";
  struct Case {
    std::vector<std::string> args;
    bool hinted;
  };
  for (const Case& c :
       {Case{{"F", "/PASSWORD:X", "--trace=T"}, true}, Case{{"F", "/PASSWORD:X", "--TURBO"}, true},
        Case{{"F", "--exit-codes", "/PASSWORD:X"}, true},
        Case{{"F", "/PASSWORD:X", "--tracer"}, false},
        Case{{"F", "/PASSWORD:X", "-trace=T"}, false},
        Case{{"--", "F", "/PASSWORD:X", "--trace=T"}, false}}) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    const Bytes plain = Data(100);
    WriteFile(dir / "F", plain);
    const auto r = RunMirelok(dir.path(), c.args);
    EXPECT_EQ(r.exitCode, 10);
    EXPECT_EQ(r.stderrText.find(hint) != std::string::npos, c.hinted) << r.stderrText;
    EXPECT_EQ(ReadFile(dir / "F"), plain);
    EXPECT_FALSE(fs::exists(dir / "T"));
  }
}

}  // namespace
}  // namespace mirelok::testing
