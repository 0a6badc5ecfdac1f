// The display backends and how `auto` chooses among them.
#pragma once

#include <memory>
#include <string>

#include "platform/display.h"
#include "platform/options.h"

namespace mirelok::host {

// Chooses and starts the display for the options; null with `error` set when
// the chosen one cannot start.
std::unique_ptr<Display> MakeDisplay(const Options& options, std::string& error);

}  // namespace mirelok::host
