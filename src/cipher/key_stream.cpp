// The key stream: a 32-bit linear congruential generator. Files crypted by
// the original program are restored only if this sequence is reproduced bit
// for bit.
#include <bit>
#include <cstring>

#include "cipher/avx2.h"
#include "cipher/cipher.h"
#include "cipher/generator.h"
#include "driver/state.h"
#include "platform/dos.h"

namespace mirelok {

void SeedFromClock() {
  const TimeOfDay t = GetTimeOfDay();
  State.Seed = ClockSeed(t.hour, t.minute, t.second, t.hundredths);
}

std::uint16_t NextRandom(std::uint16_t range) {
  State.Seed = KeyStep(State.Seed);
  return KeyValue(State.Seed, range);
}

std::uint16_t PasswordSeed(const ShortString& text) {
  std::uint16_t accumulator = 0;
  for (int i = 0; i < text.len; ++i) accumulator ^= static_cast<std::uint8_t>(text.ch[i]);
  return accumulator;
}

namespace {

// The block's words are the next 8,192 steps. Eight lanes step eight words
// apart at once (eight steps are again an affine map), so that the steps are
// eight independent chains, where one chain would wait on each multiply.
[[gnu::always_inline]] inline void FillLanes(std::uint8_t* block) {
  constexpr int Lanes = 8;
  static_assert(BlockWords % Lanes == 0);
  constexpr std::uint32_t LaneAdd = KeyJump(0, Lanes);
  constexpr std::uint32_t LaneMul = KeyJump(1, Lanes) - LaneAdd;
  std::uint32_t s[Lanes];
  for (int l = 0; l < Lanes; ++l) s[l] = KeyJump(State.Seed, l + 1);
  for (int j = 0; j < BlockWords; j += Lanes) {
    std::uint16_t w[Lanes];
    for (int l = 0; l < Lanes; ++l) {
      w[l] = KeyWord(s[l]);
      s[l] = s[l] * LaneMul + LaneAdd;
    }
    // The words are stored low byte first.
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(block + 2 * j, w, sizeof w);
    } else {
      for (int l = 0; l < Lanes; ++l) {
        block[2 * (j + l)] = static_cast<std::uint8_t>(w[l] & 0xFF);
        block[2 * (j + l) + 1] = static_cast<std::uint8_t>(w[l] >> 8);
      }
    }
  }
  State.Seed = KeyJump(State.Seed, BlockWords);
}

#if MIRELOK_CIPHER_AVX2
// The same loop built for AVX2: eight 32-bit multiplies in one instruction.
[[gnu::target("avx2")]] void FillLanesAvx2(std::uint8_t* block) {
  FillLanes(block);
}
#endif

}  // namespace

void FillKeyBlock(std::uint8_t* block) {
#if MIRELOK_CIPHER_AVX2
  if (CPU_FEATURE_ACTIVE(AVX2)) return FillLanesAvx2(block);
#endif
  FillLanes(block);
}

}  // namespace mirelok
