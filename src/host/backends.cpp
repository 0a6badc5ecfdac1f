// How the display is chosen: `auto` takes the window when a display server
// is reachable and the window is built in, else the terminal when standard
// input and output are terminals that can show it, else the headless display.
#include "host/backends.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "display/headless.h"
#include "display/sdl_display.h"
#include "display/terminal.h"
#include "platform/host.h"
#include "switches/switches.h"

namespace mirelok::host {
namespace {

// Keys given with --keys are typed ahead on an interactive display.
std::unique_ptr<Display> WithTypeAhead(std::unique_ptr<Display> display, const Options& options) {
  if (display != nullptr) {
    for (const Key& key : options.keys) PushKey(key);
  }
  return display;
}

// A terminal that cannot place the cursor (TERM=dumb, or no TERM at all) is
// not given the full screen: the run is headless, with the password prompt
// on the terminal.
bool FullScreenTerminal() {
  const char* term = std::getenv("TERM");
  return TerminalAvailable() && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// A headless run without a mode switch shows the banner, which is nothing
// at all there: one line says what happened and what to run instead. Words
// that lead to the banner have a line of their own, in every display.
void HintAtTheBanner() {
  if (SwitchPresent("?") || ModeSwitchPresent() || host::ThePc().report.bannerWord != 0) {
    return;
  }
  Warn(
      "no switch was given, so there is only the banner to show; run mirelok1 --help, or "
      "mirelok1 '/?' for the help screen");
}

}  // namespace

std::unique_ptr<Display> MakeDisplay(const Options& options, std::string& error) {
  const bool keysFromStdin = !options.keysGiven && !isatty(0);
  switch (options.display) {
    case DisplayKind::Sdl:
      return WithTypeAhead(MakeWindowDisplay(HostSink(), error), options);
    case DisplayKind::Terminal:
      return WithTypeAhead(MakeTerminalDisplay(HostSink(), options.colours, error), options);
    case DisplayKind::Auto:
      if (WindowReachable()) {
        if (auto window = MakeWindowDisplay(HostSink(), error))
          return WithTypeAhead(std::move(window), options);
      }
      if (FullScreenTerminal()) {
        if (auto terminal = MakeTerminalDisplay(HostSink(), options.colours, error)) {
          return WithTypeAhead(std::move(terminal), options);
        }
      }
      error.clear();
      break;
    case DisplayKind::Headless:
      break;
  }
  HintAtTheBanner();
  return MakeHeadlessDisplay(HostSink(), options.keys, keysFromStdin,
                             !options.keysGiven && isatty(0));
}

}  // namespace mirelok::host
