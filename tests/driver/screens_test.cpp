// The screens of a run, through the real binary on the headless display.
#include <gtest/gtest.h>

#include <cstring>

#include "assets/assets.h"
#include "driver/driver.h"
#include "driver/state.h"
#include "inprocess.h"
#include "run.h"

namespace mirelok {
namespace {

using testing::RunMirelok;
using testing::Summary;
using testing::TempDir;

// The whole trace a run must leave, in order. It holds the mode, a first palette load and 63
// retrace and load pairs for the fade in, then the key wait, 64 pairs for the fade out, text mode
// and the exit. That is 259 entries, with the key at index 128.
std::vector<std::string> Expected(const std::string& firstMode, const std::string& key,
                                  bool graphics) {
  std::vector<std::string> out = {firstMode, "dac"};
  for (int i = 0; i < 63; ++i) out.insert(out.end(), {"retrace", "dac"});
  out.push_back(key);
  for (int i = 0; i < 64; ++i) out.insert(out.end(), {"retrace", "dac"});
  out.insert(out.end(), {"mode 03", "exit 0"});
  // Without graphics the first entry is text mode, whatever firstMode holds.
  if (!graphics) out[0] = "mode 03";
  return out;
}

// Every line, dac lines reduced to their event name.
std::vector<std::string> Events(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  // The palette bytes differ from step to step, so only the order of events is compared here; the
  // tests check chosen loads through DacOf.
  for (const std::string& line : trace) out.push_back(line.rfind("dac ", 0) == 0 ? "dac" : line);
  return out;
}

// The entry just before the first key wait, index 127 in a full run. The result refers into the
// trace, which must outlive it.
const std::string& LastFadeInLoad(const std::vector<std::string>& trace) {
  std::size_t key = 0;
  while (key < trace.size() && trace[key].rfind("key ", 0) != 0) ++key;
  EXPECT_GT(key, 2u);
  return trace[key - 1];
}

TEST(Screens, BannerRunFadesTheLogoInAndOut) {
  TempDir dir;
  const auto r = RunMirelok(dir.path(), {"--keys=\\r", "--screenshot=s%d.png"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Events(r.trace), Expected("mode 13", "key 13", true));
  // 768 bytes are 256 colours of three components, so the fade in must end on the exact logo
  // palette.
  EXPECT_EQ(testing::DacOf(LastFadeInLoad(r.trace)),
            std::vector<std::uint8_t>(LogoPalette, LogoPalette + 768));
  EXPECT_EQ(testing::DacOf(r.trace[1]), std::vector<std::uint8_t>(768, 0));
  // The last two entries are the mode and the exit, so the third from the end is the final load of
  // the fade out: all black.
  EXPECT_EQ(testing::DacOf(r.trace[r.trace.size() - 3]), std::vector<std::uint8_t>(768, 0));

  // The screenshot at the key wait: the logo at columns 5 to 315 and rows 0
  // to 112 through the logo palette, and the banner's two lines below it.
  const testing::Image s = testing::ReadPng(dir / "s1.png");
  ASSERT_EQ(s.width, 320);
  ASSERT_EQ(s.height, 200);
  ASSERT_TRUE(s.indexed);
  // The first component of colour 16, scaled from 6 bits to 8 with rounding: 8 becomes 2071 / 63 =
  // 32.
  EXPECT_EQ(s.palette[3 * 16], (8 * 255 + 31) / 63);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::uint8_t p = s.pixels[y * 320 + x];
      if (y <= 112 && x >= 5 && x <= 315) {
        // The pixels start 4 bytes into the picture, in rows of 311 (columns 5 to 315). Column 5
        // of row 1 is therefore byte 315.
        ASSERT_EQ(p, LogoPicture[4 + y * 311 + (x - 5)]) << x << "," << y;
      } else if (y < 120 || (y > 151 && y < 155) || y > 186) {
        // Covers the margins beside the logo as well as the gaps between and around the text
        // lines. Rows 120 to 151 and 155 to 186 are left to the font comparison below.
        ASSERT_EQ(p, 0) << x << "," << y;
      }
    }
  }
  // The lines are exactly what the font draws for the two banner texts.
  testing::StartRun();
  // The comparison also takes in pixels the font leaves alone, such as rows 152 to 154, so the
  // buffer must start at zero.
  std::memset(FrameBuffer, 0, sizeof FrameBuffer);
  State.Font.Init(FontData);
  State.Font.Write(0, TitleLineY, "MIRELOK1 BY VELD");
  State.Font.Write(0, StatusLineY, "/? FOR DETAILS...");
  for (int y = 120; y < 187; ++y) {
    for (int x = 0; x < 320; ++x) ASSERT_EQ(s.pixels[y * 320 + x], FrameBuffer[y * 320 + x]);
  }
}

TEST(Screens, HelpScreenNeverEntersGraphics) {
  const std::vector<std::vector<std::string>> commandLines = {
      {"/?"}, {"FILE", "/CREATEKEY", "/?"}, {"/?X"}, {"/?", "/PASSWORD:X"}};
  for (const auto& dos : commandLines) {
    // A new folder for each command line, so that a file or screenshot of an earlier one cannot
    // sway the existence checks.
    TempDir dir;
    std::vector<std::string> args = {"--keys={F1}", "--screenshot=h%d.png"};
    args.insert(args.end(), dos.begin(), dos.end());
    const auto r = RunMirelok(dir.path(), args);
    EXPECT_EQ(r.exitCode, 0) << dos[0];
    // F1 ends the wait with its first code; the scan code is never read.
    EXPECT_EQ(Events(r.trace), Expected("mode 03", "key 0", false)) << dos.back();
    EXPECT_EQ(testing::DacOf(LastFadeInLoad(r.trace)),
              std::vector<std::uint8_t>(HelpPalette, HelpPalette + 768));
    EXPECT_FALSE(std::filesystem::exists(dir / "FILE"));
    const testing::Image s = testing::ReadPng(dir / "h1.png");
    EXPECT_EQ(s.width, 720);
    EXPECT_EQ(s.height, 400);
    EXPECT_FALSE(std::filesystem::exists(dir / "h2.png"));
  }
}

TEST(Screens, HelpScreenShowsItsTextInItsColours) {
  TempDir dir;
  const auto r = RunMirelok(dir.path(), {"--screenshot=h%d.png", "/?"});
  ASSERT_EQ(r.exitCode, 0);
  const testing::Image s = testing::ReadPng(dir / "h1.png");
  ASSERT_EQ(s.width, 720);
  // Counts the pixels of one exact colour in a text row, 16 scan lines high. This screenshot has
  // three bytes a pixel, not a palette index.
  auto count = [&](int row, std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
    int n = 0;
    for (int y = row * 16; y < row * 16 + 16; ++y) {
      for (int x = 0; x < 720; ++x) {
        const std::uint8_t* p = &s.pixels[3 * (y * 720 + x)];
        n += p[0] == r8 && p[1] == g8 && p[2] == b8;
      }
    }
    return n;
  };
  EXPECT_GT(count(4, 255, 255, 85), 100);   // "MIRELOK1" in yellow
  EXPECT_GT(count(6, 85, 85, 85), 100);     // the explanations in dark grey
  EXPECT_EQ(count(3, 0, 0, 0), 720 * 16);   // a blank row
  // A cell is 9 pixels wide, so one unbroken scan line of the rule is 76 * 9 = 684 pixels.
  EXPECT_GE(count(1, 85, 85, 85), 76 * 9);  // the rule, unbroken across its 76 dark cells
}

TEST(Screens, TypeAheadEndsTheWaitAtOnceAndAnyKeyWill) {
  for (const char* keys : {"x", "{UP}", "\\e", "\\x03"}) {
    TempDir dir;
    const auto r = RunMirelok(dir.path(), {std::string("--keys=") + keys});
    EXPECT_EQ(r.exitCode, 0) << keys;
    int waits = 0;
    for (const std::string& line : r.trace) waits += line.rfind("key ", 0) == 0;
    EXPECT_EQ(waits, 1) << keys;
  }
}

TEST(Screens, KeysFromStandardInputAndEnterWhenNoneAreLeft) {
  TempDir dir;
  testing::WriteFile(dir / "F.TXT", {1, 2, 3});
  const auto r = RunMirelok(dir.path(), {"F.TXT", "/PASSWORD:?"}, "ab\n");
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> keys;
  for (const std::string& line : r.trace) {
    if (line.rfind("key ", 0) == 0) keys.push_back(line);
  }
  // a, b, the line feed as Enter, then Enter for the final wait.
  EXPECT_EQ(keys, (std::vector<std::string>{"key 97", "key 98", "key 13", "key 13"}));
}

TEST(Screens, AModeThatFailsAtOnceStillShowsTheWholeFadeIn) {
  TempDir dir;
  const auto r = RunMirelok(dir.path(), {"/KEY:A", "FILE"});
  EXPECT_EQ(r.exitCode, 3);  // NO FILE SPECIFIED!
  const auto s = Summary(r.trace);
  ASSERT_GE(s.size(), 3u);
  int loads = 0;
  for (const std::string& line : r.trace) {
    // Stopping at the key wait keeps the 64 loads of the fade out from being counted too.
    if (line.rfind("key", 0) == 0) break;
    loads += line.rfind("dac ", 0) == 0;
  }
  EXPECT_EQ(loads, 64);  // the black load and the 63 steps of the fade
}

TEST(KeyFileName, DriveComesFromAOneCharacterKeyValue) {
  // A value of exactly one character becomes the drive, letters in upper case; an absent, empty or
  // longer value gives A. Digits and signs are taken as they are, and the value of /CREATEKEY has
  // no say.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"F", "/KEY:b"}, "B:\\MIRELOK.KEY"},       {{"F", "/KEY"}, "A:\\MIRELOK.KEY"},
      {{"F", "/KEY:"}, "A:\\MIRELOK.KEY"},        {{"F", "/KEY:BC"}, "A:\\MIRELOK.KEY"},
      {{"F", "/KEY:1"}, "1:\\MIRELOK.KEY"},       {{}, "A:\\MIRELOK.KEY"},
      {{"F", "/CREATEKEY:B"}, "A:\\MIRELOK.KEY"}, {{"F", "/keyboard"}, "A:\\MIRELOK.KEY"},
      {{"F", "/KEY:#"}, "#:\\MIRELOK.KEY"},
  };
  for (const auto& [args, expected] : cases) {
    testing::StartRun(args);
    SetKeyFileName();
    EXPECT_EQ(State.KeyFileName.View(), expected);
    // One drive character and the 13 of ":\\MIRELOK.KEY" make 14 in each case.
    EXPECT_EQ(State.KeyFileName.len, 14);
  }
}

}  // namespace
}  // namespace mirelok
