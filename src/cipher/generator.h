// The key stream generator as pure functions of its state word, so that code
// outside a run (the recovery tool) computes exactly the key bytes the
// program writes.
#pragma once

#include <cstdint>

namespace mirelok {

inline constexpr std::uint32_t KeyMultiplier = 0x08088405u;

// One step of the 32-bit linear congruential generator.
constexpr std::uint32_t KeyStep(std::uint32_t seed) {
  return seed * KeyMultiplier + 1u;
}

// floor(seed * range / 2^32): the value a step gives for its new state.
constexpr std::uint16_t KeyValue(std::uint32_t seed, std::uint16_t range) {
  return static_cast<std::uint16_t>((static_cast<std::uint64_t>(seed) * range) >> 32);
}

// The key word of a state for range 65,535, with 32-bit operations only:
// seed * 65535 = seed * 2^16 - seed, so the word is the high half of the state,
// less one when the low half moved up 16 bits is below the state.
constexpr std::uint16_t KeyWord(std::uint32_t seed) {
  return static_cast<std::uint16_t>((seed >> 16) - ((seed << 16) < seed ? 1u : 0u));
}

// The generator's state after `steps` steps from `seed`, in O(log steps):
// n steps are the affine map s -> a*s + c, and maps compose by squaring.
constexpr std::uint32_t KeyJump(std::uint32_t seed, std::uint64_t steps) {
  std::uint32_t mul = 1, add = 0;                    // the map so far
  std::uint32_t curMul = KeyMultiplier, curAdd = 1;  // the map of 2^k steps
  while (steps != 0) {
    if (steps & 1) {
      mul *= curMul;
      add = add * curMul + curAdd;
    }
    curAdd = (curMul + 1) * curAdd;
    curMul *= curMul;
    steps >>= 1;
  }
  return mul * seed + add;
}

// The seed the clock gives at a time of day.
constexpr std::uint32_t ClockSeed(int hour, int minute, int second, int hundredths) {
  return static_cast<std::uint32_t>(second) << 24 | static_cast<std::uint32_t>(hundredths) << 16 |
         static_cast<std::uint32_t>(hour) << 8 | static_cast<std::uint32_t>(minute);
}

}  // namespace mirelok
