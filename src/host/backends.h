// The display backends and how `auto` chooses among them.
#pragma once

#include <memory>
#include <string>

#include "platform/display.h"
#include "host/host_options.h"

namespace mirelok::host {

std::unique_ptr<Display> MakeHeadlessDisplay(bool keysFromStdin);

// Chooses and starts the display for the options; null with `error` set when
// the chosen one cannot start.
std::unique_ptr<Display> MakeDisplay(const Options& options, std::string& error);

}  // namespace mirelok::host
