// How the display is chosen: `auto` takes the window when a display server
// is reachable and the window is built in, else the terminal when standard
// input and output are terminals, else the headless display.
#include "host/backends.h"

#include <unistd.h>

#include "display/headless.h"
#include "display/sdl_display.h"
#include "display/terminal.h"
#include "platform/host.h"

namespace mirelok::host {
namespace {

// Keys given with --keys are typed ahead on an interactive display.
std::unique_ptr<Display> WithTypeAhead(std::unique_ptr<Display> display, const Options& options) {
  if (display != nullptr) {
    for (const Key& key : options.keys) PushKey(key);
  }
  return display;
}

}  // namespace

std::unique_ptr<Display> MakeDisplay(const Options& options, std::string& error) {
  const bool keysFromStdin = !options.keysGiven && !isatty(0);
  switch (options.display) {
    case DisplayKind::Sdl:
      return WithTypeAhead(MakeWindowDisplay(error), options);
    case DisplayKind::Terminal:
      return WithTypeAhead(MakeTerminalDisplay(options.colours, error), options);
    case DisplayKind::Auto:
      if (WindowReachable()) {
        if (auto window = MakeWindowDisplay(error))
          return WithTypeAhead(std::move(window), options);
      }
      if (TerminalAvailable()) {
        if (auto terminal = MakeTerminalDisplay(options.colours, error)) {
          return WithTypeAhead(std::move(terminal), options);
        }
      }
      error.clear();
      break;
    case DisplayKind::Headless:
      break;
  }
  return MakeHeadlessDisplay(keysFromStdin, !options.keysGiven && isatty(0));
}

}  // namespace mirelok::host
