// Shared pieces of the fault tests: an independent model of what a crypt
// must leave in a file (written from the cipher's rules, calling nothing of
// the program), a reader of the final message on the last screenshot, and a
// judge of whether a file that a run left behind lost anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"

namespace mirelok::faults {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t Block = 16384;
inline constexpr std::size_t KeyFileBytes = 64 * Block;

// Reproducible content of n bytes.
Bytes RandomBytes(std::size_t n, std::uint32_t seed);

// The generator seeded with `seed` filling `blocks` key blocks in a row.
Bytes KeyBlocks(std::uint32_t seed, int blocks);
// The one key block of a password (the XOR of its upper-cased bytes).
Bytes PasswordKey(const std::string& password);
// The seed that --clock=HH:MM:SS.hh gives.
std::uint32_t ClockSeed(int hour, int minute, int second, int hundredths);

Bytes CryptWithBlock(const Bytes& data, const Bytes& keyBlock);
// Key-file mode: the key read in step with the data, wrapping only at the
// start of a block, the rest of a short key read keeping older bytes.
Bytes CryptWithKeyFile(const Bytes& data, const Bytes& key);

// What a run left in a file, judged against the plain and the wholly crypted
// content: "plain", "crypted", "blocks K" (the first K whole blocks crypted,
// the rest plain) or "torn at P" (the first byte that fits none of these).
std::string Judge(const Bytes& plain, const Bytes& crypted, const Bytes& after);
// The number of leading bytes crypted for a judgement other than "torn".
std::size_t CryptedBytes(const std::string& judgement, std::size_t size);

// The line on standard error that tells how far a crypt that failed got:
// bytes [0, crypted) crypted, [crypted, unknownTo) in an unknown state, the
// rest of `size` as it was. `found` is false when `stderrText` holds no
// such line or one not worded as the README has it.
// After a cut by another program, `size` is where it cut the file, which
// had `cutFrom` bytes, and the file is `strayTo` bytes long (a block the run
// wrote back past the cut). `keyChanged`: another program changed the key.
struct StopReport {
  bool found = false;
  std::uint64_t crypted = 0, unknownTo = 0, size = 0;
  bool cut = false;
  std::uint64_t cutFrom = 0, strayTo = 0;
  bool keyChanged = false;
};
StopReport ParseStopReport(const std::string& stderrText);
// Where `after` contradicts the report ("" when it does not): a byte before
// `crypted` not crypted, a byte from `unknownTo` to the file's own end not
// plain, or another size.
std::string CheckStopReport(const StopReport& report, const Bytes& plain, const Bytes& crypted,
                            const Bytes& after);

// The status line of the banner, which a command line with a word that is no
// switch ends with.
inline constexpr const char* BannerStatus = "/? FOR DETAILS...";

// The final message on the status line of the highest-numbered screenshot
// s<N>.png in `dir`: one of the program's final messages or the banner's
// line, "" for a cleared line, "?" for anything else, "none" when there is
// no screenshot.
std::string FinalMessage(const fs::path& dir);
// Removes the screenshots of an earlier run.
void RemoveScreenshots(const fs::path& dir);

// Runs mirelok1 in `dir` with a screenshot of every frame and returns the
// final message it showed, failing the test where its exit code is not that
// message's. With `code`, the exit code is given back and a break (255) is
// allowed too.
std::string RunFor(const testing::TempDir& dir, const std::vector<std::string>& args,
                   int* code = nullptr);

// The exit code of a final message, as the README's
// table has it ("KEY IN d: NOT FOUND!" for any drive d), 10 for the banner
// (after words that are no switch); -1 for "none".
int ExitCodeFor(const std::string& message);

// Every signal whose default action ends a process, learnt from the kernel
// by sending each one to a child that leaves it at its default; SIGKILL is
// not among them.
const std::vector<int>& SignalsThatEndAProcess();
// "SIGTERM", "SIGRTMIN+3", "signal 32".
std::string SignalName(int signal);

// Whether `trace` holds the line "fail N".
bool Fired(const std::vector<std::string>& trace, long n);

}  // namespace mirelok::faults
