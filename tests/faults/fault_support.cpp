/*
 * Predicts the bytes a crypt should leave and compares them with what a run left. Tests build
 * content and keys from seeds, derive the crypted content, run the program, then pass the
 * resulting file to the judge or check it against the parsed stop report. The final message is
 * found by matching the last screenshot with texts drawn in this process by the program's font,
 * which overwrites the global State and FrameBuffer once, on first use.
 */
#include "fault_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "assets/assets.h"
#include "driver/driver.h"
#include "driver/state.h"
#include "font/bitmap_font.h"
#include "inprocess.h"
#include "platform/dos.h"
#include "run.h"

namespace mirelok::faults {

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(generator() >> 24);
  return out;
}

Bytes KeyBlocks(std::uint32_t seed, int blocks) {
  Bytes out;
  out.reserve(Block * static_cast<std::size_t>(blocks));
  for (std::size_t j = 0; j < Block / 2 * static_cast<std::size_t>(blocks); ++j) {
    // The wrap at 32 bits belongs to the generator. The high half of the product scales the seed
    // to 0..65534, stored low byte first: seed 0 steps to 1, word 0, then to 134775814, word 2056,
    // so the block opens 00 00 08 08.
    seed = seed * 134775813u + 1u;
    const auto word = static_cast<std::uint16_t>((std::uint64_t{seed} * 65535u) >> 32);
    out.push_back(static_cast<std::uint8_t>(word));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return out;
}

Bytes PasswordKey(const std::string& password) {
  std::uint32_t seed = 0;
  // Only ASCII letters are folded. Equal characters cancel, so "AA" gives seed 0 as an empty
  // password does; "ab" gives 0x41 ^ 0x42 = 3.
  for (unsigned char c : password) seed ^= (c >= 'a' && c <= 'z') ? c - 32u : c;
  return KeyBlocks(seed, 1);
}

std::uint32_t ClockSeed(int hour, int minute, int second, int hundredths) {
  // For 10:20:30.40 this is 0x1E280A14: second, hundredths, hour and minute, from the top byte
  // down.
  return static_cast<std::uint32_t>(second) << 24 | static_cast<std::uint32_t>(hundredths) << 16 |
         static_cast<std::uint32_t>(hour) << 8 | static_cast<std::uint32_t>(minute);
}

Bytes CryptWithBlock(const Bytes& data, const Bytes& keyBlock) {
  Bytes out = data;
  for (std::size_t p = 0; p < out.size(); ++p) out[p] ^= keyBlock[p % Block];
  return out;
}

Bytes CryptWithKeyFile(const Bytes& data, const Bytes& key) {
  Bytes out = data, buffer(Block, 0);
  std::size_t q = 0;
  for (std::size_t start = 0; start < out.size(); start += Block) {
    const std::size_t n = std::min(Block, out.size() - start);
    // With 40000 bytes of data and a 20000-byte key, block 0 takes key bytes 0 to 16383. Block 1
    // gets only the last 3616, and the rest of its buffer still holds key bytes 3616 to 16383.
    // Block 2 starts the key again. An empty key copies nothing, so the zeroed buffer leaves the
    // data unchanged.
    if (q >= key.size()) q = 0;
    const std::size_t m = std::min(n, key.size() - q);
    std::copy_n(key.begin() + static_cast<std::ptrdiff_t>(q), m, buffer.begin());
    q += m;
    for (std::size_t i = 0; i < n; ++i) out[start + i] ^= buffer[i];
  }
  return out;
}

std::string Judge(const Bytes& plain, const Bytes& crypted, const Bytes& after) {
  if (after.size() != plain.size()) return "torn: length " + std::to_string(after.size());
  if (after == plain) return "plain";
  if (after == crypted) return "crypted";
  // after[0, p) is crypted and after[s, end) plain; any block boundary b with
  // s <= b <= p splits the file into a crypted head and a plain tail.
  std::size_t p = 0, s = after.size();
  while (p < after.size() && after[p] == crypted[p]) ++p;
  while (s > 0 && after[s - 1] == plain[s - 1]) --s;
  // Where key bytes are 0, plain and crypted agree and p runs past the real boundary, so it is
  // rounded down: p = 32770 gives b = 32768, and "blocks 2" if all from there on is plain.
  const std::size_t b = p / Block * Block;
  if (b >= s) return "blocks " + std::to_string(b / Block);
  return "torn at " + std::to_string(p);
}

std::size_t CryptedBytes(const std::string& judgement, std::size_t size) {
  if (judgement == "crypted") return size;
  if (judgement.rfind("blocks ", 0) == 0) return std::stoul(judgement.substr(7)) * Block;
  return 0;
}

StopReport ParseStopReport(const std::string& stderrText) {
  // The three ways the line starts, then what may follow.
  static const std::regex line(
      "mirelok1: ERROR CRYPTING FILE: (?:none of its ([0-9]+) bytes crypted, the file as it was|"
      "(?:bytes 0 to ([0-9]+) of ([0-9]+) crypted(?:, bytes ([0-9]+) to ([0-9]+) in an unknown "
      "state)?|bytes 0 to ([0-9]+) of ([0-9]+) in an unknown state)(, the rest as it was)?)"
      // What another program did meanwhile.
      "(?:; another program cut the file from ([0-9]+) to ([0-9]+) bytes during the run"
      "(?:, and bytes ([0-9]+) to ([0-9]+) are not its own)?)?"
      "(; another program changed the key file during the run)?");
  StopReport r;
  std::smatch m;
  std::istringstream lines(stderrText);
  for (std::string text; std::getline(lines, text);) {
    if (!std::regex_match(text, m, line)) continue;
    auto number = [&m](int i) { return std::stoull(m[i].str()); };
    if (m[1].matched) {
      r.size = number(1);
    } else if (m[2].matched) {
      // The line names last bytes while the report holds ends, hence the + 1: "bytes 0 to 16383 of
      // 40000 crypted, bytes 16384 to 32767 in an unknown state, the rest as it was" gives 16384,
      // 32768 and size 40000.
      r.crypted = number(2) + 1;
      r.size = number(3);
      r.unknownTo = r.crypted;
      if (m[4].matched) {
        // The unknown range must start right where the crypted one ends, or the line counts as not
        // found.
        if (number(4) != r.crypted) return {};
        r.unknownTo = number(5) + 1;
      }
    } else {
      r.unknownTo = number(6) + 1;
      r.size = number(7);
    }
    // "the rest as it was" stands exactly when there is a rest.
    if (m[8].matched != (r.unknownTo < r.size) && !m[1].matched) return {};
    if (r.unknownTo > r.size) return {};
    if (m[9].matched) {
      r.cut = true;
      r.cutFrom = number(9);
      // The file's own bytes end at the cut; a block written back past it
      // follows a hole.
      if (number(10) != r.size || (m[11].matched && number(11) != r.size)) return {};
      // Cut to 20000 with bytes 20000 to 32767 not its own, the file is 32768 bytes long; without
      // such bytes it ends at the cut.
      r.strayTo = m[11].matched ? number(12) + 1 : r.size;
    }
    r.keyChanged = m[13].matched;
    r.found = true;
    return r;
  }
  return r;
}

std::string CheckStopReport(const StopReport& report, const Bytes& plain, const Bytes& crypted,
                            const Bytes& after) {
  if (!report.found) return "no report of how far the crypt got";
  // The length goes first because the loops below index `after` by the report's numbers. Bytes in
  // the unknown range are not compared.
  if (report.cut ? after.size() != report.strayTo : after.size() != report.size) {
    return "the file has " + std::to_string(after.size()) + " bytes, the report says " +
           std::to_string(report.size);
  }
  for (std::size_t p = 0; p < report.crypted; ++p) {
    if (after[p] != crypted[p]) return "byte " + std::to_string(p) + " is not crypted";
  }
  for (std::size_t p = report.unknownTo; p < report.size; ++p) {
    if (after[p] != plain[p]) return "byte " + std::to_string(p) + " is not as it was";
  }
  return "";
}

namespace {

constexpr int Rows = 32;
using Band = std::vector<std::uint8_t>;

// A message must be listed here to be recognised; any other text comes back as "?".
const char* const FinalMessages[] = {
    "DONE!",
    "ERROR CREATING KEY",
    "NO FILE SPECIFIED!",
    "FILE NOT FOUND!",
    "KEY IN A: NOT FOUND!",
    "ERROR CRYPTING FILE",
    "ERROR WIPING KEY",
    "FILE IS THE KEY!",
    BannerStatus,
    "",
};

// The status line as the program's font draws `text` on a cleared screen.
const std::map<std::string, Band>& RenderedMessages() {
  static const std::map<std::string, Band> rendered = [] {
    std::map<std::string, Band> out;
    testing::StartRun();
    State.Font.Init(FontData);
    for (const char* text : FinalMessages) {
      // Without this, the end of a longer message would remain behind a shorter one.
      std::memset(FrameBuffer, 0, sizeof FrameBuffer);
      State.Font.Write(0, StatusLineY, ShortString::From(text));
      out[text] = Band(FrameBuffer + StatusLineY * ScreenWidth,
                       FrameBuffer + (StatusLineY + Rows) * ScreenWidth);
    }
    return out;
  }();
  return rendered;
}

fs::path LastScreenshot(const fs::path& dir) {
  fs::path last;
  // The search stops at the first missing number: with 1, 2 and 4 present, 2 is the last. Without
  // 1 the path stays empty.
  for (int n = 1; fs::exists(dir / testing::ScreenshotName(n)); ++n) {
    last = dir / testing::ScreenshotName(n);
  }
  return last;
}

}  // namespace

std::string FinalMessage(const fs::path& dir) {
  const fs::path shot = LastScreenshot(dir);
  if (shot.empty()) return "none";
  const testing::Image image = testing::ReadPng(shot);
  // The size must match before the band is cut out by offsets, and the pixels must be palette
  // indexes to compare with FrameBuffer's bytes.
  if (image.width != ScreenWidth || image.height != ScreenHeight || !image.indexed) return "?";
  const Band band(image.pixels.begin() + StatusLineY * ScreenWidth,
                  image.pixels.begin() + (StatusLineY + Rows) * ScreenWidth);
  for (const auto& [text, rendered] : RenderedMessages()) {
    if (band == rendered) return text;
  }
  return "?";
}

void RemoveScreenshots(const fs::path& dir) {
  for (int n = 1; fs::remove(dir / testing::ScreenshotName(n)); ++n) {
  }
}

std::string RunFor(const testing::TempDir& dir, const std::vector<std::string>& args, int* code) {
  // Frames left by a longer earlier run would otherwise be taken for this run's last.
  RemoveScreenshots(dir.path());
  std::vector<std::string> full = {"--screenshot=s%d.png"};
  full.insert(full.end(), args.begin(), args.end());
  const auto r = testing::RunMirelok(dir.path(), full);
  if (code != nullptr) *code = r.exitCode;
  const std::string message = FinalMessage(dir.path());
  EXPECT_TRUE((code != nullptr && r.exitCode == 255) || r.exitCode == ExitCodeFor(message))
      << message << ": " << r.exitCode << " " << r.stderrText;
  return message;
}

bool Fired(const std::vector<std::string>& trace, long n) {
  return std::find(trace.begin(), trace.end(), "fail " + std::to_string(n)) != trace.end();
}

int ExitCodeFor(const std::string& message) {
  if (message == BannerStatus) return 10;
  return testing::ExitCodeOfMessage(message);
}

const std::vector<int>& SignalsThatEndAProcess() {
  static const std::vector<int> signals = [] {
    std::vector<int> found;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
      if (signal == SIGKILL || signal == SIGSTOP) continue;
      const pid_t pid = fork();
      if (pid == 0) {
        // The default action (refused for the C library's own signals, which
        // have it anyway), nothing blocked, and the signal sent.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigaction(signal, &dfl, nullptr);
        // The child inherits the signal mask; a blocked signal would stay pending and the child
        // would exit with 0, as if the signal were ignored by default.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        kill(getpid(), signal);
        usleep(20'000);
        _exit(0);
      }
      int status = 0;
      // WUNTRACED makes the wait return for a stopped child too, as after SIGTSTP, instead of
      // hanging. Such a child is then killed and reaped, and its signal left out.
      waitpid(pid, &status, WUNTRACED);
      if (WIFSTOPPED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        continue;
      }
      if (WIFSIGNALED(status) && WTERMSIG(status) == signal) found.push_back(signal);
    }
    return found;
  }();
  return signals;
}

std::string SignalName(int signal) {
  // Real-time signals are named by their offset from SIGRTMIN, since sigabbrev_np has no
  // abbreviation for them.
  if (signal >= SIGRTMIN && signal <= SIGRTMAX)
    return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal);
}

}  // namespace mirelok::faults
