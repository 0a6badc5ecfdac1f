/*
 * Checks how a command line is divided between host options and DOS arguments, and how option
 * values are read. The parsing tests call the functions directly and compare the result, the
 * filled Options and the error text. The last test runs the real binary in a temporary folder, to
 * check exit codes, output and the file that a run leaves.
 */
#include "host/host_options.h"

#include <gtest/gtest.h>

#include "run.h"

namespace mirelok::host {
namespace {

// Puts the program name in front, as in a real argv. The pointers refer to strings in args, which
// is held by value, so they stay valid for the whole call.
ParseResult Parse(std::vector<std::string> args, Options& o, std::string& error) {
  std::vector<const char*> argv = {"mirelok1"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(HostOptions, OptionsEndAtTheFirstDosArgument) {
  Options o;
  std::string error;
  ASSERT_EQ(
      Parse({"--display=headless", "--clock=13:45:30.25", "REPORT.DOC", "/PASSWORD:?", "--turbo"},
            o, error),
      ParseResult::Run)
      << error;
  EXPECT_EQ(o.display, DisplayKind::Headless);
  EXPECT_TRUE(o.clockGiven);
  EXPECT_EQ(o.hour, 13);
  EXPECT_EQ(o.hundredths, 25);
  EXPECT_EQ(o.pace, Pace::Screen);  // after the file name it is part of the DOS command line
  EXPECT_EQ(o.dosArguments, (std::vector<std::string>{"REPORT.DOC", "/PASSWORD:?", "--turbo"}));

  // The lone -- ends the options and is dropped itself, so the --help after it is a DOS argument
  // and the parse still says Run.
  Options o2;
  ASSERT_EQ(Parse({"--", "--help"}, o2, error), ParseResult::Run);
  EXPECT_EQ(o2.dosArguments, (std::vector<std::string>{"--help"}));
}

TEST(HostOptions, MalformedOptionsAreErrors) {
  const std::vector<std::string> bad[] = {
      {"--display=vga"},      {"--clock=24:00:00.00"},
      {"--clock=1:2:3"},      {"--mount=A"},
      {"--mount=1:/tmp"},     {"--mount=A:/no/such/folder/here"},
      {"--keys={F13}"},       {"--keys=\\xZZ"},
      {"--keys=\\"},          {"--fail=0:io"},
      {"--fail=3:melt"},      {"--colors=16"},
      {"--frobnicate"},       {"--trace="},
      {"--pace=fast"},        {"--pace="},
      {"--exit-codes=1"},     {"--font="},
      {"--dos-exit-codes=0"},
  };
  for (const auto& args : bad) {
    // Both are new in each round, so a message left by an earlier case cannot pass the check that
    // error is filled.
    Options o;
    std::string error;
    EXPECT_EQ(Parse(args, o, error), ParseResult::Error) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

// A value is the next word as well as what follows "="; a word taken as a
// value is never an option itself, nor the lone -- that ends them.
TEST(HostOptions, ValuesAsTheNextWord) {
  Options o;
  std::string error;
  ASSERT_EQ(
      Parse({"--display", "headless", "--keys", "--", "--trace", "T", "F", "--turbo"}, o, error),
      ParseResult::Run)
      << error;
  EXPECT_EQ(o.display, DisplayKind::Headless);
  ASSERT_EQ(o.keys.size(), 2u);
  // The word -- became the value of --keys, two '-' keys, so parsing went on to --trace. F is then
  // the first DOS argument, and the --turbo behind it is no longer read as an option.
  EXPECT_EQ(o.keys[0].ch, '-');
  EXPECT_EQ(o.tracePath, "T");
  EXPECT_EQ(o.dosArguments, (std::vector<std::string>{"F", "--turbo"}));
  EXPECT_EQ(o.misplacedOption, "--turbo");  // the -- was a value, not the end of the options

  const std::pair<std::vector<std::string>, std::string> wrong[] = {
      {{"--display"}, "--display needs a value"},
      {{"--display", "vga"}, "--display: expected auto, headless, terminal or sdl, not 'vga'"},
      {{"--turbo=1"}, "--turbo takes no value"},
      {{"--Display=sdl"}, "unknown host option '--Display=sdl'"},
  };
  for (const auto& [args, message] : wrong) {
    Options w;
    EXPECT_EQ(Parse(args, w, error), ParseResult::Error) << message;
    // Only the start is compared, so more text may follow. The error string outlives the round,
    // but the expected messages all differ, so a stale one would not match.
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
  }
}

TEST(HostOptions, PaceAndTurbo) {
  // --turbo gives the same pace as --pace=none, and of two --pace options the last one counts.
  const std::pair<std::vector<std::string>, Pace> cases[] = {
      {{}, Pace::Screen},
      {{"--pace=vga"}, Pace::Vga},
      {{"--pace=none"}, Pace::None},
      {{"--turbo"}, Pace::None},
      {{"--pace=vga", "--pace=screen"}, Pace::Screen},
  };
  for (const auto& [args, pace] : cases) {
    Options o;
    std::string error;
    ASSERT_EQ(Parse(args, o, error), ParseResult::Run) << error;
    EXPECT_EQ(o.pace, pace) << ::testing::PrintToString(args);
  }
}

TEST(HostOptions, KeysNotation) {
  std::vector<Key> keys;
  std::string error;
  ASSERT_TRUE(ParseKeys("a\\r\\b\\e\\t\\\\\\{\\x00\\xFF{F1}{F12}{UP}{DEL}}", keys, error)) << error;
  // Pairs of character and scan code. Named keys such as {F1} have character 0 and a scan code,
  // while \x00 is 0 in both. The } at the end, with no { open, is an ordinary key.
  const std::vector<std::pair<int, int>> expected = {
      {'a', 0}, {13, 0},  {8, 0},  {27, 0},  {9, 0},  {'\\', 0}, {'{', 0},
      {0, 0},   {255, 0}, {0, 59}, {0, 134}, {0, 72}, {0, 83},   {'}', 0}};
  ASSERT_EQ(keys.size(), expected.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].ch, expected[i].first) << i;
    EXPECT_EQ(keys[i].scan, expected[i].second) << i;
  }
}

TEST(HostOptions, DosCommandLineIsCutAtBlanksAndControls) {
  // The blank and the tab each cut a word, and the empty argument yields none.
  EXPECT_EQ(SplitDosCommandLine({"MY FILE.TXT", "/KEY:B\tX", ""}),
            (std::vector<std::string>{"MY", "FILE.TXT", "/KEY:B", "X"}));
  // 300 characters give one word of 255; the other 45 are dropped, not made into a second word.
  const auto cut = SplitDosCommandLine({std::string(300, 'x')});
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].size(), 255u);
}

TEST(HostOptions, HelpVersionAndErrorsFromTheBinary) {
  testing::TempDir dir;
  testing::RunResult r = testing::RunRaw(dir.path(), {"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.stdoutText.find("--mount=X:DIR"), std::string::npos);
  r = testing::RunRaw(dir.path(), {"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stdoutText.rfind("mirelok1 ", 0), 0u);
  EXPECT_NE(r.stdoutText.find("\nCopyright (C) 2026 The MIRELOK1 authors\nLicense MIT"),
            std::string::npos)
      << r.stdoutText;
  // Two-word values from the real command line: a crypt that says DONE!.
  testing::WriteFile(dir / "F", {'a', 'b'});
  r = testing::RunRaw(dir.path(), {"--display", "headless", "--keys", "x", "F", "/PASSWORD:S"});
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  // A changed file shows that headless and x were taken as values; otherwise one of them would
  // have been the first DOS argument instead of F.
  EXPECT_NE(testing::ReadFile(dir / "F"), (std::vector<std::uint8_t>{'a', 'b'}));
  r = testing::RunRaw(dir.path(), {"--mount=B:/no/such/folder", "--screenshot=s%d.png"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "s1.png"));  // nothing was shown
}

}  // namespace
}  // namespace mirelok::host
