// The main routine and the screens it owns: the logo, the banner, the help
// screen, and the finishing routine through which every mode ends.
#pragma once

#include "driver/final_messages.h"
#include "text/strings.h"

namespace mirelok {

inline constexpr int TitleLineY = 120;
inline constexpr int StatusLineY = 155;

[[noreturn]] void MainRoutine();
void ShowLogo();
void SetKeyFileName();
[[noreturn]] void ShowBanner();
[[noreturn]] void ShowHelpScreen();
// Ends the run with the message's text, the drive of KeyFileName standing
// in for its "d".
[[noreturn]] void FinishWith(FinalMessage message);

// Drawing on the two message lines, always from the left edge.
void WriteTitle(const ShortString& text);
void WriteStatus(const ShortString& text);
inline void WriteTitle(std::string_view text) {
  WriteTitle(ShortString::From(text));
}
inline void WriteStatus(std::string_view text) {
  WriteStatus(ShortString::From(text));
}

}  // namespace mirelok
