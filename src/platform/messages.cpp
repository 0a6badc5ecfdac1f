// The run's final message at the edge of the emulated PC. The program draws
// it on the screen and reports it; the display may print it, and with
// --exit-codes the process ends with the message's own exit code instead of
// the 0 that every message gives on DOS.
#include <string_view>

#include "platform/dos.h"
#include "platform/host.h"

namespace mirelok {

void ReportFinalMessage(const ShortString& message) {
  host::Host& h = host::TheHost();
  h.finalMessage = message;
  h.finalMessageReported = true;
  const bool every = h.display != nullptr && h.display->PrintsEveryFinalMessage();
  if (every || h.finalDetail[0] != '\0') {
    if (h.display != nullptr && h.display->HoldsTerminal()) {
      h.finalLineHeld = true;
    } else {
      host::PrintFinalLine();
    }
  }
  if (h.display != nullptr) h.display->ShowFinalMessage(message.ch, message.len);
}

namespace host {

int ExitCodeOf(const ShortString& message) {
  struct Code {
    std::string_view text;
    int code;
  };
  // 1 and 2 are taken (unknown, host option errors), and so is 255 (break).
  static constexpr Code Codes[] = {
      {"DONE!", 0},
      {"NO FILE SPECIFIED!", 3},
      {"FILE NOT FOUND!", 4},
      {"FILE IS THE KEY!", 6},
      {"ERROR CREATING KEY", 7},
      {"ERROR CRYPTING FILE", 8},
      {"ERROR WIPING KEY", 9},
  };
  const std::string_view text = message.View();
  for (const Code& c : Codes) {
    if (text == c.text) return c.code;
  }
  // "KEY IN d: NOT FOUND!" for any drive character d.
  if (text.size() == 20 && text.starts_with("KEY IN ") && text.ends_with(": NOT FOUND!")) return 5;
  return 1;
}

int FinalExitCode(int code) {
  const Host& h = TheHost();
  if (code != 0 || !h.options.exitCodes || !h.finalMessageReported) return code;
  return ExitCodeOf(h.finalMessage);
}

bool AtPasswordPrompt() {
  const Host& h = TheHost();
  return h.asksForPassword && !h.finalMessageReported;
}

}  // namespace host
}  // namespace mirelok
