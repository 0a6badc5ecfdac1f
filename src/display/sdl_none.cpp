// A build without SDL2: no window.
#include "display/sdl_display.h"

namespace mirelok::host {

bool WindowReachable() {
  return false;
}

std::unique_ptr<Display> MakeWindowDisplay(DisplaySink&, std::string& error) {
  error = "this build has no window display (SDL2 was not found when it was built)";
  return nullptr;
}

}  // namespace mirelok::host
