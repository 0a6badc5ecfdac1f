#include "graphics/palette.h"

#include <cstring>

#include "platform/dos.h"

namespace mirelok {

void SetPalette(const std::uint8_t* palette) {
  SetDacWriteIndex(0);
  WriteDacDataBlock(palette, PaletteBytes);
}

void BlackPalette() {
  static constexpr Palette Black = {};
  SetPalette(Black);
}

void WaitRetrace() {
  while (RetraceActive()) {
  }
  while (!RetraceActive()) {
  }
}

void FadeIn(const std::uint8_t* target) {
  Palette working = {};
  for (;;) {
    // Each component one step up towards its target, without a branch per
    // component: one below the target or further is raised, any other is set
    // to the target.
    std::uint8_t changed = 0;
    for (int i = 0; i < PaletteBytes; ++i) {
      changed |= working[i] ^ target[i];
      working[i] = working[i] < target[i] ? static_cast<std::uint8_t>(working[i] + 1) : target[i];
    }
    if (changed == 0) return;
    WaitRetrace();
    SetPalette(working);
  }
}

void FadeOut(const std::uint8_t* palette) {
  Palette working;
  std::memcpy(working, palette, sizeof working);
  for (int pass = 0; pass < 64; ++pass) {
    for (int i = 0; i < PaletteBytes; ++i) {
      working[i] = working[i] > 0 ? static_cast<std::uint8_t>(working[i] - 1) : 0;
    }
    WaitRetrace();
    SetPalette(working);
  }
}

}  // namespace mirelok
