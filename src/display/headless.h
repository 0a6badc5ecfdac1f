// The headless display: nothing shown, virtual time, keys from --keys or from
// standard input.
#pragma once

#include <memory>
#include <vector>

#include "platform/display.h"

namespace mirelok::host {

// Types `keys` first, then keys from standard input (not a terminal), or the
// password prompt read from the terminal that standard input is.
std::unique_ptr<Display> MakeHeadlessDisplay(DisplaySink& sink, std::vector<Key> keys,
                                             bool keysFromStdin, bool stdinTerminal = false);

}  // namespace mirelok::host
