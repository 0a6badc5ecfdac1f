// Shared pieces of the cipher tests: a reference model of the key stream and
// of both key sources, written from the rules alone (it calls nothing of the
// program), and readers of what a run of the real binary left on the screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"

namespace mirelok::model {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t Block = 16384;
inline constexpr std::size_t KeyFileBytes = 64 * Block;

// The generator: seed := seed * 134775813 + 1 (mod 2^32), value :=
// floor(seed * range / 2^32).
struct Lcg {
  std::uint32_t seed = 0;
  std::uint16_t Next(std::uint16_t range = 65535) {
    seed = seed * 134775813u + 1u;
    return static_cast<std::uint16_t>((std::uint64_t{seed} * range) >> 32);
  }
  // 8,192 values as little-endian words appended to `out`.
  void AppendBlock(Bytes& out) {
    for (std::size_t j = 0; j < Block / 2; ++j) {
      const std::uint16_t w = Next();
      out.push_back(static_cast<std::uint8_t>(w & 0xFF));
      out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
  }
};

// The key block of a password: the generator seeded with the XOR of the
// password's bytes after 'a'..'z' were raised to capitals.
Bytes PasswordKeyBlock(const std::string& password);

// The key file written from a clock seed: 64 blocks in a row.
Bytes KeyDisk(std::uint32_t clockSeed);

// `data` crypted with one key block for every 16,384-byte block.
Bytes CryptWithBlock(const Bytes& data, const Bytes& keyBlock);

// `data` crypted with a key file: a key position q starts at 0; for each
// block of n bytes, q wraps to 0 when it reached the key's end, then
// min(n, L - q) key bytes go to the start of a 16,384-byte buffer that keeps
// its older bytes beyond them (zeros at first), and q advances.
Bytes CryptWithKeyFile(const Bytes& data, const Bytes& key);

// `data` with only its first `crypted` bytes crypted by `full` (the result
// of crypting all of it): what a run that stopped there leaves.
Bytes CryptedUpTo(const Bytes& data, const Bytes& full, std::size_t crypted);

// Equal byte strings; on failure the sizes and the first differing offset,
// instead of a dump of a megabyte.
::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want);

// Reproducible data of n bytes.
Bytes Data(std::size_t n, std::uint32_t salt = 1);

}  // namespace mirelok::model

namespace mirelok::screen {

// The highest-numbered screenshot s<N>.png in `dir`: the one taken at the
// final key wait. Empty when there is none.
std::filesystem::path LastScreenshot(const std::filesystem::path& dir);

// Removes the screenshots of an earlier run from `dir`.
void RemoveScreenshots(const std::filesystem::path& dir);

// Whether the status line (rows 155..186, all 320 columns) of the last
// screenshot shows exactly `message` drawn by the program's font on a
// cleared line, nothing else; on failure it names the message it does show
// when that is one of the known final messages.
::testing::AssertionResult FinalMessageIs(const std::filesystem::path& dir,
                                          const std::string& message);

// Whether the title line (rows 120..151) of the last screenshot shows the
// given texts drawn one over the other in this order; {} for an empty line.
::testing::AssertionResult TitleIs(const std::filesystem::path& dir,
                                   const std::vector<std::string>& texts);

// The same for any screenshot and line: `y` is the line's top row.
::testing::AssertionResult LineIs(const std::filesystem::path& screenshot, int y,
                                  const std::vector<std::string>& texts);

// Rows y..y+31 of a cleared frame buffer after `texts` were drawn over each
// other at x = 0 with the program's font. Resets the in-process run state.
std::vector<std::uint8_t> Rendered(int y, const std::vector<std::string>& texts);

// The number of "retrace" events before the first key event of a trace.
int RetracesBeforeFirstKey(const std::vector<std::string>& trace);

// The retraces of the logo's fade-in, counted once from a banner run.
int FadeInRetraces();

// True when the run ended through its final message (or the banner or the
// help screen): the exit code and the trace's last line "exit N" are the
// code of the message printed on standard error (0 for none), and the
// injected failure of file operation `failAt` did happen (for 0: that no
// injected failure happened at all).
::testing::AssertionResult EndedNormally(const testing::RunResult& run, long failAt = 0);

}  // namespace mirelok::screen
