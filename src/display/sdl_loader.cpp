// The window lives in a module of its own (mirelok1-sdl.so, built from
// sdl_display.cpp), loaded only when a window is wanted: the headless and
// terminal displays then start without SDL2 and the libraries it links.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "display/sdl_display.h"
#include "platform/modules.h"

namespace mirelok::host {
namespace {

// Loaded once; a failure is remembered and given again.
void* LoadWindowModule(std::string& error) {
  static void* module = nullptr;
  static std::string failure;
  if (module != nullptr) return module;
  if (failure.empty()) {
    std::string why;
    module = LoadModule("mirelok1-sdl.so", why);
    if (module != nullptr) return module;
    failure = "cannot load the window module: " + why;
  }
  error = failure;
  return nullptr;
}

template <typename Function>
Function* Find(void* module, const char* name) {
  return reinterpret_cast<Function*>(dlsym(module, name));
}

}  // namespace

bool WindowReachable() {
  // Without a display server named there is nothing to load SDL for.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return false;
  std::string ignored;
  void* module = LoadWindowModule(ignored);
  auto* reachable = module ? Find<bool()>(module, "MirelokWindowReachable") : nullptr;
  return reachable != nullptr && reachable();
}

std::unique_ptr<Display> MakeWindowDisplay(DisplaySink& sink, std::string& error) {
  void* module = LoadWindowModule(error);
  if (module == nullptr) return nullptr;
  auto* open = Find<Display*(DisplaySink*, std::string*)>(module, "MirelokOpenWindow");
  if (open == nullptr) {
    error = "cannot load the window module: it has no MirelokOpenWindow";
    return nullptr;
  }
  return std::unique_ptr<Display>(open(&sink, &error));
}

}  // namespace mirelok::host
