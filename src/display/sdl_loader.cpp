// The window lives in a module of its own (mirelok1-sdl.so, built from
// sdl_display.cpp), loaded only when a window is wanted: the headless and
// terminal displays then start without SDL2 and the libraries it links.
#include <cstdlib>
#include <string>

#include "display/sdl_display.h"
#include "platform/modules.h"

namespace mirelok::host {
namespace {

constexpr const char* WindowModule = "mirelok1-sdl.so";

}  // namespace

bool WindowReachable() {
  // Without a display server named there is nothing to load SDL for.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return false;
  std::string ignored;
  auto* reachable = ModuleFunction<bool()>(WindowModule, "MirelokWindowReachable", ignored);
  return reachable != nullptr && reachable();
}

std::unique_ptr<Display> MakeWindowDisplay(DisplaySink& sink, std::string& error) {
  std::string why;
  auto* open =
      ModuleFunction<Display*(DisplaySink*, std::string*)>(WindowModule, "MirelokOpenWindow", why);
  if (open == nullptr) {
    error = "cannot load the window module: " + why;
    return nullptr;
  }
  return std::unique_ptr<Display>(open(&sink, &error));
}

}  // namespace mirelok::host
