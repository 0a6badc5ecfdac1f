// Loading the adapter's colour table, waiting for the vertical retrace and the
// fades in from black and out to black, one table load per retrace.
#pragma once

#include <cstdint>

#include "assets/assets.h"

namespace mirelok {

// 256 entries of red, green, blue.
using Palette = std::uint8_t[PaletteBytes];

void SetPalette(const std::uint8_t* palette);
void BlackPalette();
void WaitRetrace();
void FadeIn(const std::uint8_t* target);
void FadeOut(const std::uint8_t* palette);

}  // namespace mirelok
