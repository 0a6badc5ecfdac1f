// How the display is chosen: `auto` takes the best one available.
#include "platform/backends.h"

#include <unistd.h>

namespace mirelok::host {

std::unique_ptr<Display> MakeDisplay(const Options& options, std::string& error) {
  const bool keysFromStdin = !options.keysGiven && !isatty(0);
  switch (options.display) {
    case DisplayKind::Terminal:
    case DisplayKind::Sdl:
      error = "this build has only the headless display";
      return nullptr;
    case DisplayKind::Auto:
    case DisplayKind::Headless:
      break;
  }
  return MakeHeadlessDisplay(keysFromStdin);
}

}  // namespace mirelok::host
