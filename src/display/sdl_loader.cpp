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

// The module is looked for relative to the executable itself, so that the
// build tree, any install prefix and an install moved elsewhere all work:
// beside it (the build tree), then in ../lib/mirelok1/ (an install).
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
  if (n <= 0) {
    failure = "cannot load the window module: the program cannot find its own path";
    error = failure;
    return nullptr;
  }
  // A running binary that was replaced reads as "PATH (deleted)"; its folder
  // is still the one to look in.
  std::string folder(exe, static_cast<std::size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  const std::string candidates[] = {folder + "mirelok1-sdl.so",
                                    folder + "../lib/mirelok1/mirelok1-sdl.so"};
  std::string why;
  for (const std::string& path : candidates) {
    if (access(path.c_str(), F_OK) != 0) continue;
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) return module;
    // Found but not loadable (SDL2 missing, say): that is the reason to give.
    const char* reason = dlerror();
    if (why.empty()) why = reason != nullptr ? reason : path + ": cannot be loaded";
  }
  if (why.empty()) why = "mirelok1-sdl.so is neither in " + folder + " nor in " + candidates[1];
  failure = "cannot load the window module: " + why;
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
  void* module = LoadModule(ignored);
  auto* reachable = module ? Find<bool()>(module, "MirelokWindowReachable") : nullptr;
  return reachable != nullptr && reachable();
}

std::unique_ptr<Display> MakeWindowDisplay(DisplaySink& sink, std::string& error) {
  void* module = LoadModule(error);
  if (module == nullptr) return nullptr;
  auto* open = Find<Display*(DisplaySink*, std::string*)>(module, "MirelokOpenWindow");
  if (open == nullptr) {
    error = "cannot load the window module: it has no MirelokOpenWindow";
    return nullptr;
  }
  return std::unique_ptr<Display>(open(&sink, &error));
}

}  // namespace mirelok::host
