#include "graphics/palette.h"

#include <cstring>

#include "platform/dos.h"

namespace mirelok {

void SetPalette(const std::uint8_t* palette) {
  SetDacWriteIndex(0);
  for (std::size_t i = 0; i < PaletteBytes; ++i) WriteDacData(palette[i]);
}

void BlackPalette() {
  SetDacWriteIndex(0);
  for (std::size_t i = 0; i < PaletteBytes; ++i) WriteDacData(0);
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
    bool changed = false;
    for (std::size_t i = 0; i < PaletteBytes; ++i) {
      if (working[i] != target[i]) {
        changed = true;
        const std::uint16_t raised = static_cast<std::uint16_t>(working[i] + 1);
        working[i] = static_cast<std::uint8_t>(raised < target[i] ? raised : target[i]);
      }
    }
    if (!changed) return;
    WaitRetrace();
    SetPalette(working);
  }
}

void FadeOut(const std::uint8_t* palette) {
  Palette working;
  std::memcpy(working, palette, sizeof working);
  for (int pass = 0; pass < 64; ++pass) {
    for (std::size_t i = 0; i < PaletteBytes; ++i) {
      if (working[i] > 0) --working[i];
    }
    WaitRetrace();
    SetPalette(working);
  }
}

}  // namespace mirelok
