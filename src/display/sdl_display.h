// The SDL2 window: mode 13h at 4:3, text mode at 720 x 400, keys from the
// window's keyboard events.
#pragma once

#include <memory>
#include <string>

#include "platform/display.h"

namespace mirelok::host {

// True when a display server is named in the environment and SDL can reach
// it.
bool WindowReachable();

// Opens the window; null with `error` set when it cannot.
std::unique_ptr<Display> MakeWindowDisplay(DisplaySink& sink, std::string& error);

}  // namespace mirelok::host
