// The terminal display driven in tmux: what the pane shows, the keys the
// program reads, and the terminal given back on every way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "tmux.h"
#include "tools.h"

namespace mirelok::testing {
namespace {

namespace fs = std::filesystem;

class TerminalDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("tmux")) GTEST_SKIP() << "tmux is not installed";
  }
};

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(TerminalDisplay, LogoScreenIsDrawnWithColouredHalfBlocks) {
  TempDir dir;
  TmuxPane pane(dir, "");
  ASSERT_TRUE(pane.Started());
  // The faded-in logo: many half blocks, in colours of the logo palette.
  EXPECT_TRUE(WaitUntil([&] { return CountOf(pane.Capture(), "\u2580") > 1000; }, 5))
      << pane.Capture();
  const std::string coloured = pane.Capture(true);
  EXPECT_TRUE(coloured.find("\x1b[38;") != std::string::npos) << coloured;
  pane.Keys("x");
  EXPECT_EQ(pane.ExitCode(), 0);
  pane.ExpectRestored("after exit 0");
}

TEST_F(TerminalDisplay, HelpScreenTextFadesIn) {
  TempDir dir;
  TmuxPane pane(dir, Quote("/?"));
  ASSERT_TRUE(pane.Started());
  EXPECT_TRUE(WaitUntil(
      [&] {
        return pane.Capture().find("MIRELOK1 - the little file crypter by") != std::string::npos;
      },
      5))
      << pane.Capture();
  EXPECT_NE(pane.Capture().find("creates a new key disk in the drive"), std::string::npos);
  // The characters are there from the start, black on black; the fade brings
  // the switch names up to a bright colour.
  auto colourOfSwitch = [&] {
    const std::string coloured = pane.Capture(true);
    const std::size_t at = coloured.find("CREATEKEY");
    const std::size_t sgr = at == std::string::npos ? at : coloured.rfind("\x1b[38;", at);
    return sgr == std::string::npos ? std::string() : coloured.substr(sgr, at - sgr);
  };
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string colour = colourOfSwitch();
        return !colour.empty() && colour.find("38;2;0;0;0m") == std::string::npos &&
               colour.find("38;5;16m") == std::string::npos;
      },
      5))
      << colourOfSwitch();
  pane.Keys("x");
  EXPECT_EQ(pane.ExitCode(), 0);
  pane.ExpectRestored("after the help screen");
}

TEST_F(TerminalDisplay, KeysReachTheProgramAsBiosCodes) {
  TempDir dir;
  WriteFile(dir / "DATA.TXT", {'h', 'e', 'l', 'l', 'o'});
  TmuxPane pane(dir, "DATA.TXT /PASSWORD:?");
  ASSERT_TRUE(pane.Started());
  pane.Keys("Up Down Left Right Home End PPage NPage IC DC F1 F5 F10 F11 F12 BSpace a C-c");
  pane.Keys("-l " + Quote("\u00e9"));
  pane.Keys("Escape");
  // The lone Escape goes out after its timeout, before Enter arrives.
  usleep(200'000);
  pane.Keys("Enter");
  pane.Keys("q");
  EXPECT_EQ(pane.ExitCode(), 0);
  const std::vector<std::string> expected = {
      "0",  "72",  "0",  "80",  "0",  "75", "0",  "77",  "0",  "71", "0",  "79", "0",
      "73", "0",   "81", "0",   "82", "0",  "83", "0",   "59", "0",  "63", "0",  "68",
      "0",  "133", "0",  "134", "8",  "97", "3",  "130", "27", "13", "113"};
  EXPECT_EQ(pane.TracedKeys(), expected);
  pane.ExpectRestored("after the password run");
}

// Ctrl+\ is the keyboard's Ctrl+Break: a break request at the prompt, the
// file as it was and the terminal given back.
TEST_F(TerminalDisplay, CtrlBackslashIsABreakRequest) {
  TempDir dir;
  const std::vector<std::uint8_t> plain = {'h', 'e', 'l', 'l', 'o'};
  WriteFile(dir / "DATA.TXT", plain);
  TmuxPane pane(dir, "DATA.TXT /PASSWORD:?");
  ASSERT_TRUE(pane.Started());
  pane.Keys("a");
  ASSERT_TRUE(WaitUntil([&] { return !pane.TracedKeys().empty(); }, 5));
  pane.Keys(Quote("C-\\"));
  EXPECT_EQ(pane.ExitCode(), 255);
  EXPECT_EQ(pane.TracedKeys(), (std::vector<std::string>{"97"}));
  EXPECT_EQ(ReadFile(dir / "DATA.TXT"), plain);
  pane.ExpectRestored("after Ctrl+\\");
}

// Ctrl+\ in the middle of a crypt: once the terminal is given back, one
// line names the bytes crypted, as the file holds them.
TEST_F(TerminalDisplay, CtrlBackslashMidCryptSaysHowFarItGot) {
  TempDir dir;
  const std::vector<std::uint8_t> plain(1 << 20, 'x');
  WriteFile(dir / "DATA.TXT", plain);
  // A retrace wait after every block: the crypt takes about a second.
  TmuxPane pane(dir, "--pace=vga DATA.TXT /PASSWORD:X");
  ASSERT_TRUE(pane.Started());
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "DATA.TXT")[0] != 'x'; }, 5));
  pane.Keys(Quote("C-\\"));
  EXPECT_EQ(pane.ExitCode(), 255);
  pane.ExpectRestored("after Ctrl+\\ mid-crypt");
  const std::vector<std::uint8_t> after = ReadFile(dir / "DATA.TXT");
  std::size_t crypted = 0;
  while (crypted < after.size() && after[crypted] != 'x') crypted += 16384;
  ASSERT_LT(crypted, plain.size()) << "the crypt finished before the break";
  EXPECT_TRUE(std::equal(after.begin() + static_cast<long>(crypted), after.end(),
                         plain.begin() + static_cast<long>(crypted)));
  const std::string line = "mirelok1: break: bytes 0 to " + std::to_string(crypted - 1) +
                           " of 1048576 crypted, the rest as it was";
  EXPECT_TRUE(pane.Shows(line)) << pane.Capture();
}

// A crypt that fails says how far it got on standard error, the terminal,
// once the terminal is given back: on the alternate screen the line would be
// drawn into the picture and gone with it.
TEST_F(TerminalDisplay, AFailedCryptSaysHowFarItGotOnceTheTerminalIsBack) {
  TempDir dir;
  WriteFile(dir / "DATA.TXT", std::vector<std::uint8_t>(40000, 'x'));
  // Operation 9 is the write of the second block.
  TmuxPane pane(dir, "--exit-codes --fail=9:io DATA.TXT /PASSWORD:X");
  ASSERT_TRUE(pane.Started());
  const std::string line =
      "mirelok1: ERROR CRYPTING FILE: bytes 0 to 16383 of 40000 crypted, the rest as it was";
  EXPECT_EQ(pane.Capture().find("mirelok1:"), std::string::npos) << pane.Capture();
  pane.Keys("Enter");
  EXPECT_EQ(pane.ExitCode(), 8);
  pane.ExpectRestored("after the failed crypt");
  EXPECT_TRUE(pane.Shows(line)) << pane.Capture();
}

// The exit code tells a failure from a success in the terminal display too;
// --dos-exit-codes gives 0 after every message, as on DOS.
TEST_F(TerminalDisplay, ExitCodeIsThatOfTheFinalMessage) {
  for (const auto& [options, code] : {std::pair{"", 4}, std::pair{"--dos-exit-codes", 0}}) {
    TempDir dir;
    TmuxPane pane(dir, std::string(options) + " MISSING /PASSWORD:x");
    ASSERT_TRUE(pane.Started()) << options;
    pane.Keys("x");
    EXPECT_EQ(pane.ExitCode(), code) << options;
    pane.ExpectRestored(std::string("after FILE NOT FOUND! ") + options);
  }
}

// A misspelled switch leads to the banner: the run did nothing, exits with a
// code of its own and says why once the terminal is given back.
TEST_F(TerminalDisplay, MisspelledSwitchShowsTheBannerAndFails) {
  TempDir dir;
  WriteFile(dir / "DATA.TXT", std::vector<std::uint8_t>(100, 'x'));
  TmuxPane pane(dir, "DATA.TXT /PASWORD:secret");
  ASSERT_TRUE(pane.Started());
  ASSERT_TRUE(WaitUntil([&] { return CountOf(pane.Capture(), "\u2580") > 1000; }, 5));
  pane.Keys("x");
  EXPECT_EQ(pane.ExitCode(), 10);
  pane.ExpectRestored("after the banner");
  const std::string shown = pane.Capture();
  EXPECT_NE(shown.find("mirelok1: '/PASWORD:...' is no switch"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
}

// A line for standard error, written while the display draws on the same
// terminal, would land in the picture and vanish with it: it is printed once
// the terminal is given back.
TEST_F(TerminalDisplay, NoticesArePrintedAfterTheTerminalIsGivenBack) {
  TempDir dir;
  WriteFile(dir / "DATA.TXT", std::vector<std::uint8_t>(100, 'x'));
  TmuxPane pane(dir, "DATA.TXT /PASSWORD=secret");
  ASSERT_TRUE(pane.Started());
  ASSERT_TRUE(WaitUntil([&] { return CountOf(pane.Capture(), "\u2580") > 1000; }, 5));
  EXPECT_EQ(pane.Capture().find("mirelok1:"), std::string::npos) << pane.Capture();
  pane.Keys("x");
  EXPECT_EQ(pane.ExitCode(), 0);
  pane.ExpectRestored("after the notice");
  const std::string shown = pane.Capture();
  EXPECT_NE(shown.find("mirelok1: /PASSWORD=... is read as /PASSWORD with no password"),
            std::string::npos)
      << shown;
}

// Headless on a terminal, the password is read there without echo, with the
// prompt's own editing; the final key wait is answered by itself. Ctrl+\ is
// a break request there too.
TEST_F(TerminalDisplay, HeadlessReadsThePasswordFromTheTerminal) {
  TempDir dir;
  const std::vector<std::uint8_t> plain = {'h', 'e', 'l', 'l', 'o'};
  WriteFile(dir / "DATA.TXT", plain);
  {
    TmuxPane pane(dir, "DATA.TXT /PASSWORD:?", "", "headless");
    ASSERT_TRUE(pane.Shows("mirelok1: password:")) << pane.Capture();
    pane.Keys("-l sexx");
    pane.Keys("BSpace BSpace");
    pane.Keys("-l cret");
    pane.Keys("Enter");
    EXPECT_EQ(pane.ExitCode(), 0);
    EXPECT_TRUE(pane.Shows("mirelok1: DONE!")) << pane.Capture();
    EXPECT_EQ(pane.Capture().find("se"), std::string::npos) << pane.Capture();
    pane.ExpectRestored("after the headless prompt");
  }
  EXPECT_NE(ReadFile(dir / "DATA.TXT"), plain);
  // The same password from the command line restores the file.
  EXPECT_EQ(RunMirelok(dir.path(), {"DATA.TXT", "/PASSWORD:secret"}).exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "DATA.TXT"), plain);

  for (const char* left : {"rc", "pid", "before", "after"}) fs::remove(dir / left);
  TmuxPane pane(dir, "DATA.TXT /PASSWORD:?", "", "headless");
  ASSERT_TRUE(pane.Shows("mirelok1: password:")) << pane.Capture();
  pane.Keys("-l abc");
  pane.Keys(Quote("C-\\"));
  EXPECT_EQ(pane.ExitCode(), 255);
  EXPECT_EQ(ReadFile(dir / "DATA.TXT"), plain);
  pane.ExpectRestored("after Ctrl+\\ at the headless prompt");
}

// A terminal that cannot place the cursor is not given the full screen: the
// run is headless, with the prompt on the terminal, and no escape sequence
// is written.
TEST_F(TerminalDisplay, ADumbTerminalGetsTheHeadlessRun) {
  for (const char* term : {"export TERM=dumb", "unset TERM"}) {
    SCOPED_TRACE(term);
    TempDir dir;
    const std::vector<std::uint8_t> plain = {'h', 'e', 'l', 'l', 'o'};
    WriteFile(dir / "DATA.TXT", plain);
    TmuxPane pane(dir, "DATA.TXT /PASSWORD:?",
                  std::string("unset DISPLAY WAYLAND_DISPLAY; ") + term, "auto");
    ASSERT_TRUE(pane.Shows("mirelok1: password:")) << pane.Capture();
    EXPECT_FALSE(pane.OnAlternateScreen());
    pane.Keys("-l secret");
    pane.Keys("Enter");
    EXPECT_EQ(pane.ExitCode(), 0);
    EXPECT_TRUE(pane.Shows("mirelok1: DONE!")) << pane.Capture();
    EXPECT_EQ(CountOf(pane.Capture(), "\u2580"), 0) << pane.Capture();
    pane.ExpectRestored(term);
    EXPECT_NE(ReadFile(dir / "DATA.TXT"), plain);
  }
}

TEST_F(TerminalDisplay, SignalsGiveTheTerminalBack) {
  const struct {
    int signal;
    int exitCode;
  } cases[] = {
      {SIGTERM, 255},
      {SIGINT, 255},
      {SIGHUP, 255},
      // Sent by another process, these are break requests too.
      {SIGQUIT, 255},
      {SIGSEGV, 255},
      {SIGABRT, 255},
  };
  for (const auto& c : cases) {
    const std::string name = strsignal(c.signal);
    TempDir dir;
    TmuxPane pane(dir, "");
    ASSERT_TRUE(pane.Started()) << name;
    kill(pane.Pid(), c.signal);
    EXPECT_EQ(pane.ExitCode(), c.exitCode) << name;
    pane.ExpectRestored("after " + name);
  }
}

TEST_F(TerminalDisplay, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  TempDir dir;
  TmuxPane pane(dir, "");
  ASSERT_TRUE(pane.Started());
  ASSERT_TRUE(WaitUntil([&] { return CountOf(pane.Capture(), "\u2580") > 1000; }, 5));
  kill(pane.Pid(), SIGTSTP);
  EXPECT_TRUE(WaitUntil([&] { return !pane.OnAlternateScreen(); }, 5));
  EXPECT_EQ(pane.Format("#{cursor_flag}"), "1");
  kill(pane.Pid(), SIGCONT);
  EXPECT_TRUE(WaitUntil([&] { return pane.OnAlternateScreen(); }, 5));
  // The whole screen is drawn again.
  EXPECT_TRUE(WaitUntil([&] { return CountOf(pane.Capture(), "\u2580") > 1000; }, 5))
      << pane.Capture();
  pane.Keys("x");
  EXPECT_EQ(pane.ExitCode(), 0);
  pane.ExpectRestored("after stop and continue");
}

// The columns between the first and the last non-blank character of the
// pane.
std::pair<std::size_t, std::size_t> UsedColumns(const std::string& capture) {
  std::size_t first = std::string::npos, last = 0;
  std::istringstream lines(capture);
  for (std::string line; std::getline(lines, line);) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++column) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (c != ' ') {
        first = std::min(first, column);
        last = std::max(last, column);
      }
      i += length;
    }
  }
  return {first, last};
}

TEST_F(TerminalDisplay, ResizeLaysThePictureOutAgain) {
  TempDir dir;
  TmuxPane pane(dir, "");
  ASSERT_TRUE(pane.Started());
  ASSERT_TRUE(WaitUntil([&] { return CountOf(pane.Capture(), "\u2580") > 1000; }, 5));
  EXPECT_GT(UsedColumns(pane.Capture()).second, 90u);
  pane.Tmux("resize-window -t t -x 60 -y 20");
  // 20 rows give a picture of 53 columns, centred in the 60.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto [first, last] = UsedColumns(pane.Capture());
        return first >= 3 && last <= 56 && last >= 45;
      },
      5))
      << pane.Capture();
  pane.Keys("x");
  EXPECT_EQ(pane.ExitCode(), 0);
}

}  // namespace
}  // namespace mirelok::testing
