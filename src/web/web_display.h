// The display of the browser build: the page's canvas and keyboard.
#pragma once

#include <memory>

#include "platform/display.h"

namespace mirelok::host {

std::unique_ptr<Display> MakeWebDisplay(DisplaySink& sink);

}  // namespace mirelok::host
