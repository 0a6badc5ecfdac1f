// The display backends and how `auto` chooses among them.
#pragma once

#include <memory>
#include <string>

#include "host/host_options.h"
#include "platform/display.h"

namespace mirelok::host {

// Keys from standard input (not a terminal), or the password prompt read
// from the terminal that standard input is.
std::unique_ptr<Display> MakeHeadlessDisplay(bool keysFromStdin, bool stdinTerminal = false);

// Chooses and starts the display for the options; null with `error` set when
// the chosen one cannot start.
std::unique_ptr<Display> MakeDisplay(const Options& options, std::string& error);

}  // namespace mirelok::host
