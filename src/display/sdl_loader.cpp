// The window lives in a module of its own (mirelok1-sdl.so, built from
// sdl_display.cpp), loaded only when a window is wanted: the headless and
// terminal displays then start without SDL2 and the libraries it links.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "display/sdl_display.h"

namespace mirelok::host {
namespace {

// The module beside the executable (the build tree), else where it is installed.
void* LoadModule(std::string& error) {
  static void* module = nullptr;
  static std::string failure;
  if (module != nullptr) return module;
  if (!failure.empty()) {
    error = failure;
    return nullptr;
  }
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string beside;
  if (n > 0) {
    beside.assign(exe, static_cast<std::size_t>(n));
    beside = beside.substr(0, beside.rfind('/') + 1) + "mirelok1-sdl.so";
    module = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (module == nullptr) module = dlopen(MIRELOK_SDL_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    failure = std::string("cannot load the window module: ") + (why ? why : MIRELOK_SDL_MODULE);
    error = failure;
  }
  return module;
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
  void* module = LoadModule(ignored);
  auto* reachable = module ? Find<bool()>(module, "MirelokWindowReachable") : nullptr;
  return reachable != nullptr && reachable();
}

std::unique_ptr<Display> MakeWindowDisplay(std::string& error) {
  void* module = LoadModule(error);
  if (module == nullptr) return nullptr;
  auto* open = Find<Display*(std::string*)>(module, "MirelokOpenWindow");
  if (open == nullptr) {
    error = "cannot load the window module: it has no MirelokOpenWindow";
    return nullptr;
  }
  return std::unique_ptr<Display>(open(&error));
}

}  // namespace mirelok::host
