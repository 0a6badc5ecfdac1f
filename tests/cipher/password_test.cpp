// Password mode through the real binary on real files: the crypted bytes
// against the reference model, the prompt, and the screens.
#include <gtest/gtest.h>

#include "cipher_support.h"
#include "run.h"

namespace mirelok {
namespace {

using model::Bytes;
using testing::ReadFile;
using testing::RunMirelok;
using testing::TempDir;
using testing::WriteFile;

struct CommandLineCase {
  const char* name;
  const char* switchText;
  const char* password;  // as the model takes it, before upper-casing
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << c.switchText;
}

class PasswordOnCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(PasswordOnCommandLine, CryptsWithTheKeyBlockOfTheUpperCasedPassword) {
  const CommandLineCase& c = GetParam();
  TempDir dir;
  const Bytes plain = model::Data(40000, 7);
  WriteFile(dir / "REPORT.DOC", plain);
  const Bytes key = model::PasswordKeyBlock(c.password);

  auto r = RunMirelok(dir.path(), {"--screenshot=s%d.png", "REPORT.DOC", c.switchText});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "REPORT.DOC"), model::CryptWithBlock(plain, key)));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "DONE!"));
  EXPECT_TRUE(screen::TitleIs(dir.path(), {"CRYPTING W/ P/W..."}));

  r = RunMirelok(dir.path(), {"REPORT.DOC", c.switchText});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "REPORT.DOC"), plain));
}

INSTANTIATE_TEST_SUITE_P(
    Cipher, PasswordOnCommandLine,
    ::testing::Values(CommandLineCase{"Plain", "/PASSWORD:secret", "SECRET"},
                      CommandLineCase{"MixedCase", "/password:MiXeD", "MIXED"},
                      // No value: the empty password, seed 0.
                      CommandLineCase{"NoValue", "/PASSWORD", ""},
                      CommandLineCase{"EmptyValue", "/PASSWORD:", ""},
                      // Only a lone "?" starts the prompt.
                      CommandLineCase{"QuestionMarkAndMore", "/PASSWORD:?x", "?X"},
                      // Bytes 128..255 stay as they are.
                      CommandLineCase{"BytesAbove127", "/PASSWORD:\xE9t\xE9", "\xE9T\xE9"}),
    mirelok::testing::CaseName());

TEST(Password, CaseOfTheLettersDoesNotMatter) {
  TempDir dir;
  const Bytes plain = model::Data(20000, 3);
  WriteFile(dir / "F", plain);
  RunMirelok(dir.path(), {"F", "/PASSWORD:Secret"});
  EXPECT_FALSE(model::SameBytes(ReadFile(dir / "F"), plain));
  RunMirelok(dir.path(), {"F", "/PASSWORD:sEcReT"});
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"), plain));
}

// Sizes around the block length: the countdown is not in the trace, but one
// retrace wait per block is, between the logo's fade-in and the final key.
TEST(Password, FileSizesAndOneRetracePerBlock) {
  const Bytes key = model::PasswordKeyBlock("SIZE");
  struct Case {
    std::size_t size;
    int blocks;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{16383, 1}, Case{16384, 1}, Case{16385, 2},
                       Case{40000, 3}, Case{100000, 7}}) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    const Bytes plain = model::Data(c.size, static_cast<std::uint32_t>(c.size));
    WriteFile(dir / "F", plain);
    const auto r = RunMirelok(dir.path(), {"--screenshot=s%d.png", "F", "/PASSWORD:size"});
    ASSERT_TRUE(screen::EndedNormally(r));
    EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"), model::CryptWithBlock(plain, key)));
    EXPECT_EQ(screen::RetracesBeforeFirstKey(r.trace), screen::FadeInRetraces() + c.blocks);
    // The countdown is gone: "DONE!" stands alone on the status line.
    EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "DONE!"));
  }
}

TEST(Password, DoneStandsAloneAfterTheCountdown) {
  TempDir dir;
  WriteFile(dir / "F", model::Data(40000));
  RunMirelok(dir.path(), {"--screenshot=s%d.png", "F", "/PASSWORD:X"});
  const testing::Image s = testing::ReadPng(screen::LastScreenshot(dir.path()));
  ASSERT_EQ(s.width, 320);
  // "DONE!" is 79 columns wide; the rest of the status box is cleared.
  int ink = 0;
  for (int y = 155; y <= 186; ++y) {
    for (int x = 79; x <= 199; ++x) EXPECT_EQ(s.pixels[y * 320 + x], 0) << x << "," << y;
    for (int x = 0; x < 79; ++x) ink += s.pixels[y * 320 + x] != 0;
  }
  EXPECT_GT(ink, 0);
}

// The prompt: letters upper-cased, a backspace removes the last one, an
// extended key (0 then its scan code, here 75 = 'K') adds nothing, and the
// 31st and later characters are ignored.
TEST(Password, TypedAtThePrompt) {
  TempDir dir;
  const Bytes plain = model::Data(40000, 11);
  WriteFile(dir / "F", plain);
  const std::string tail = "defghijklmnopqrstuvwxyz0123456789";  // 33 characters
  const std::string keys = "ab\\bc{LEFT}" + tail + "\\r";
  // "A", "B", backspace, "C", then 28 more of the tail make 30.
  const std::string password = "AC" + tail.substr(0, 28);
  ASSERT_EQ(password.size(), 30u);

  auto r = RunMirelok(dir.path(), {"--keys=" + keys, "--screenshot=s%d.png", "F", "/PASSWORD:?"});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"),
                               model::CryptWithBlock(plain, model::PasswordKeyBlock(password))));

  // One key wait per key (the scan code of {LEFT} is no wait of its own),
  // then the final one.
  const int typed = 4 + 1 + static_cast<int>(tail.size()) + 1;
  const auto last = screen::LastScreenshot(dir.path());
  EXPECT_EQ(last.filename(), testing::ScreenshotName(typed + 1));
  // Before the third key (the backspace) two dots; before the fourth still
  // two, the dot drawn last is not cleared; before Enter the mask is full.
  EXPECT_TRUE(screen::LineIs(dir / "s3.png", 155, {std::string(2, '.')}));
  EXPECT_TRUE(screen::LineIs(dir / "s4.png", 155, {std::string(2, '.')}));
  EXPECT_TRUE(screen::LineIs(dir / testing::ScreenshotName(typed), 155, {std::string(30, '.')}));
  EXPECT_TRUE(screen::LineIs(dir / "s1.png", 120, {"ENTER P/W..."}));
  EXPECT_TRUE(screen::TitleIs(dir.path(), {"ENTER P/W...", "CRYPTING W/ P/W..."}));
  EXPECT_TRUE(screen::FinalMessageIs(dir.path(), "DONE!"));

  // The same password on the command line restores the file.
  r = RunMirelok(dir.path(), {"F", "/PASSWORD:" + password});
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"), plain));
}

TEST(Password, EnterAtOnceGivesTheEmptyPassword) {
  TempDir dir;
  const Bytes plain = model::Data(16384, 5);
  WriteFile(dir / "F", plain);
  // Escape, Tab and a function key change nothing either.
  const auto r = RunMirelok(dir.path(), {"--keys=\\e\\t{F1}\\b\\r", "F", "/PASSWORD:?"});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"),
                               model::CryptWithBlock(plain, model::PasswordKeyBlock(""))));
}

TEST(Password, WipeKeyHasNoEffectInPasswordMode) {
  TempDir dir;
  const Bytes plain = model::Data(30000, 9);
  const Bytes key = model::Data(model::KeyFileBytes, 10);
  WriteFile(dir / "F", plain);
  WriteFile(dir / "MIRELOK.KEY", key);
  const auto r = RunMirelok(dir.path(), {"F", "/WIPEKEY", "/PASSWORD:k"});
  ASSERT_TRUE(screen::EndedNormally(r));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "F"),
                               model::CryptWithBlock(plain, model::PasswordKeyBlock("K"))));
  EXPECT_TRUE(model::SameBytes(ReadFile(dir / "MIRELOK.KEY"), key));
}

}  // namespace
}  // namespace mirelok
