// The key stream: a 32-bit linear congruential generator. Files crypted by
// the original program are restored only if this sequence is reproduced bit
// for bit.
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

void FillKeyBlock(std::uint8_t* block) {
  for (int j = 0; j < BlockWords; ++j) {
    const std::uint16_t w = NextRandom(65535);
    block[2 * j] = static_cast<std::uint8_t>(w & 0xFF);
    block[2 * j + 1] = static_cast<std::uint8_t>(w >> 8);
  }
}

}  // namespace mirelok
