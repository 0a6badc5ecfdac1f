// The headless display: nothing shown, virtual time, keys from --keys or from
// standard input.
#pragma once

#include <memory>

#include "platform/display.h"

namespace mirelok::host {

// Keys from standard input (not a terminal), or the password prompt read
// from the terminal that standard input is.
std::unique_ptr<Display> MakeHeadlessDisplay(bool keysFromStdin, bool stdinTerminal = false);

}  // namespace mirelok::host
