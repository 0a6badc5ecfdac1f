// The terminal display: mode 13h drawn with half blocks, text mode as
// characters, keys read raw and parsed into BIOS codes.
#pragma once

#include <memory>
#include <string>

#include "platform/display.h"
#include "platform/options.h"

namespace mirelok::host {

// True when standard input and output are both terminals.
bool TerminalAvailable();

// Takes over the terminal on standard input and output; null with `error`
// set when there is none.
std::unique_ptr<Display> MakeTerminalDisplay(DisplaySink& sink, ColourDepth colours,
                                             std::string& error);

}  // namespace mirelok::host
