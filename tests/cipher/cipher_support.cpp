/*
 * Predicts what a run of the program must leave behind and compares that with what it left. The
 * first half works out key bytes and crypted data from a password, a clock seed or a key file. The
 * second half draws the expected text with the program's own font and compares palette indices
 * with a 32-row band of a screenshot; it also reads a run's trace for retraces, failed operations
 * and the exit code. Drawing goes through the program's frame buffer, so each rendering overwrites
 * the one before.
 */
#include "cipher_support.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "assets/assets.h"
#include "driver/driver.h"
#include "font/bitmap_font.h"
#include "inprocess.h"
#include "platform/dos.h"
#include "run.h"

namespace mirelok::model {

// The seed is the XOR of the upper-cased bytes, so neither the case nor the order of letters
// matters: "ab" and "BA" both give 0x41 ^ 0x42 = 3. An empty password gives seed 0.
Bytes PasswordKeyBlock(const std::string& password) {
  std::uint16_t accumulator = 0;
  for (char c : password) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 'a' && byte <= 'z') byte = static_cast<std::uint8_t>(byte - 'a' + 'A');
    accumulator ^= byte;
  }
  Lcg lcg{accumulator};
  Bytes block;
  lcg.AppendBlock(block);
  return block;
}

// One generator runs on through all 64 blocks, so the seed alone decides the whole key.
Bytes KeyDisk(std::uint32_t clockSeed) {
  Lcg lcg{clockSeed};
  Bytes key;
  for (int i = 0; i < 64; ++i) lcg.AppendBlock(key);
  return key;
}

// The block repeats from offset 0 of the data. Being an XOR, a second pass with the same block
// restores the input.
Bytes CryptWithBlock(const Bytes& data, const Bytes& keyBlock) {
  Bytes out = data;
  for (std::size_t p = 0; p < out.size(); ++p) out[p] ^= keyBlock[p % Block];
  return out;
}

Bytes CryptWithKeyFile(const Bytes& data, const Bytes& key) {
  Bytes out = data;
  // Kept across rounds, because a short read replaces only the first m bytes. With a 10-byte key,
  // the rest of each block is XORed with 0 and stays as it was. With a key of Block + 10 bytes,
  // the second block uses the last 10 key bytes, then bytes left over from the first.
  Bytes buffer(Block, 0);
  const std::size_t length = key.size();
  std::size_t q = 0;
  for (std::size_t start = 0; start < out.size(); start += Block) {
    const std::size_t n = std::min(Block, out.size() - start);
    // The key rewinds only at the start of a block, never halfway through one.
    if (q >= length) q = 0;
    const std::size_t m = std::min(n, length - q);
    std::copy_n(key.begin() + static_cast<std::ptrdiff_t>(q), m, buffer.begin());
    q += m;
    for (std::size_t i = 0; i < n; ++i) out[start + i] ^= buffer[i];
  }
  return out;
}

// The contents after a crypt that stopped part way: crypted bytes first, then the untouched rest.
// `full` must not be longer than `data`, or the copy could overrun `out`.
Bytes CryptedUpTo(const Bytes& data, const Bytes& full, std::size_t crypted) {
  Bytes out = data;
  std::copy_n(full.begin(), std::min(crypted, full.size()), out.begin());
  return out;
}

::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  auto result = ::testing::AssertionFailure();
  result << "got " << got.size() << " bytes, want " << want.size() << "; first difference at " << i;
  if (i < got.size() && i < want.size()) {
    result << " (block " << i / Block << "): " << int{got[i]} << " instead of " << int{want[i]};
  }
  return result;
}

// The standard fixes the sequence of mt19937 for a given seed, so the same n and salt give the
// same bytes on every platform.
Bytes Data(std::size_t n, std::uint32_t salt) {
  std::mt19937 generator(salt);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(generator());
  return out;
}

}  // namespace mirelok::model

namespace mirelok::screen {
namespace {

constexpr int LineRows = 32;

using Band = std::vector<std::uint8_t>;

// The frame-buffer indices of rows y..y+31 after drawing `texts` over each
// other at x = 0 on a cleared screen, with the program's own font.
Band Render(int y, const std::vector<std::string>& texts) {
  // The band must fit the screen, so y + 32 may not exceed its height. The result is a copy and
  // survives the next rendering.
  testing::StartRun();
  BitmapFont font;
  font.Init(FontData);
  std::memset(FrameBuffer, 0, sizeof FrameBuffer);
  for (const std::string& t : texts) font.Write(0, static_cast<std::int16_t>(y), t);
  return Band(FrameBuffer + y * ScreenWidth, FrameBuffer + (y + LineRows) * ScreenWidth);
}

bool ReadBand(const std::filesystem::path& shot, int y, Band& band, std::string& why) {
  const testing::Image image = testing::ReadPng(shot);
  if (image.width != ScreenWidth || image.height != ScreenHeight || !image.indexed) {
    why = "no 320 x 200 indexed screenshot at " + shot.string();
    return false;
  }
  band.assign(image.pixels.begin() + y * ScreenWidth,
              image.pixels.begin() + (y + LineRows) * ScreenWidth);
  return true;
}

// Expects two bands of equal size that differ. With 320 pixels a row, a first difference at index
// 650 is reported as row +2, column 10.
std::string Describe(const Band& got, const Band& want) {
  int first = -1, count = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      if (first < 0) first = static_cast<int>(i);
      ++count;
    }
  }
  return std::to_string(count) + " pixels differ, the first at row +" +
         std::to_string(first / ScreenWidth) + " column " + std::to_string(first % ScreenWidth);
}

const char* const KnownFinalMessages[] = {
    "DONE!",
    "ERROR CREATING KEY",
    "NO FILE SPECIFIED!",
    "FILE NOT FOUND!",
    "ERROR CRYPTING FILE",
    "ERROR WIPING KEY",
    "FILE IS THE KEY!",
    "KEY IN A: NOT FOUND!",
    "KEY IN B: NOT FOUND!",
    "KEY IN C: NOT FOUND!",
};

}  // namespace

std::vector<std::uint8_t> Rendered(int y, const std::vector<std::string>& texts) {
  return Render(y, texts);
}

// Counts up from 1 and stops at the first missing number. Without any screenshot the path is
// empty, which the callers test for.
std::filesystem::path LastScreenshot(const std::filesystem::path& dir) {
  std::filesystem::path last;
  for (int n = 1; std::filesystem::exists(dir / testing::ScreenshotName(n)); ++n) {
    last = dir / testing::ScreenshotName(n);
  }
  return last;
}

// Removing a file that does not exist returns false, which ends the loop.
void RemoveScreenshots(const std::filesystem::path& dir) {
  for (int n = 1; std::filesystem::remove(dir / testing::ScreenshotName(n)); ++n) {
  }
}

::testing::AssertionResult LineIs(const std::filesystem::path& screenshot, int y,
                                  const std::vector<std::string>& texts) {
  Band got;
  std::string why;
  if (!ReadBand(screenshot, y, got, why)) return ::testing::AssertionFailure() << why;
  const Band want = Render(y, texts);
  if (got == want) return ::testing::AssertionSuccess();
  std::string drawn;
  for (const auto& t : texts) drawn += "\"" + t + "\" ";
  return ::testing::AssertionFailure() << "line at row " << y << " of " << screenshot.filename()
                                       << " is not " << drawn << ": " << Describe(got, want);
}

::testing::AssertionResult FinalMessageIs(const std::filesystem::path& dir,
                                          const std::string& message) {
  const std::filesystem::path shot = LastScreenshot(dir);
  if (shot.empty()) return ::testing::AssertionFailure() << "no screenshot in " << dir;
  auto result = LineIs(shot, StatusLineY, {message});
  if (result) return result;
  Band got;
  std::string why;
  // The result can be ignored: on failure the band stays empty and matches no rendering, so the
  // first result is returned.
  ReadBand(shot, StatusLineY, got, why);
  for (const char* known : KnownFinalMessages) {
    if (got == Render(StatusLineY, {known})) {
      return ::testing::AssertionFailure()
             << "the final message is \"" << known << "\", not \"" << message << "\"";
    }
  }
  return result;
}

::testing::AssertionResult TitleIs(const std::filesystem::path& dir,
                                   const std::vector<std::string>& texts) {
  const std::filesystem::path shot = LastScreenshot(dir);
  if (shot.empty()) return ::testing::AssertionFailure() << "no screenshot in " << dir;
  return LineIs(shot, TitleLineY, texts);
}

// Searching backwards from position 0 is a prefix test. A trace without a key line has all its
// retraces counted.
int RetracesBeforeFirstKey(const std::vector<std::string>& trace) {
  int count = 0;
  for (const std::string& line : trace) {
    if (line.rfind("key ", 0) == 0) break;
    if (line == "retrace") ++count;
  }
  return count;
}

int FadeInRetraces() {
  // The program runs once, without arguments, on the first call; later calls reuse the count.
  static const int count = [] {
    testing::TempDir dir;
    return RetracesBeforeFirstKey(testing::RunMirelok(dir.path(), {}).trace);
  }();
  return count;
}

::testing::AssertionResult EndedNormally(const testing::RunResult& run, long failAt) {
  const std::vector<std::string>& trace = run.trace;
  const std::string message = testing::PrintedFinalMessage(run);
  const int expected = message.empty() ? 0 : testing::ExitCodeOfMessage(message);
  if (run.exitCode != expected) {
    return ::testing::AssertionFailure()
           << "exit code " << run.exitCode << ", not " << expected << ": " << run.stderrText;
  }
  const std::string last = "exit " + std::to_string(expected);
  if (trace.empty() || trace.back() != last) {
    return ::testing::AssertionFailure()
           << "the trace does not end with " << last
           << " (last: " << (trace.empty() ? "" : trace.back()) << ")";
  }
  if (failAt == 0) {
    for (const std::string& line : trace) {
      if (line.rfind("fail ", 0) == 0)
        return ::testing::AssertionFailure() << "unexpected " << line;
    }
    return ::testing::AssertionSuccess();
  }
  // Whole lines are compared, so "fail 3" does not match "fail 30". Without this mark the run
  // never reached the operation that was to fail.
  const std::string mark = "fail " + std::to_string(failAt);
  if (std::find(trace.begin(), trace.end(), mark) == trace.end()) {
    return ::testing::AssertionFailure() << "file operation " << failAt << " never happened";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace mirelok::screen
