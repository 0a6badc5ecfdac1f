/*
 * Runs the program from its first screen to its exit. MainRoutine shows the logo, settles the key
 * file's name and then starts the modes whose switches are present, falling back to the banner.
 * The screens and messages share State: ShowLogo loads the font and palette that the later text
 * and fades use, so it has to come before them.
 */
#include "driver/driver.h"

#include <cstring>

#include "assets/assets.h"
#include "cipher/cipher.h"
#include "driver/state.h"
#include "graphics/draw.h"
#include "graphics/palette.h"
#include "platform/dos.h"
#include "switches/switches.h"

namespace mirelok {

RunState State;

void ResetState() {
  State = RunState{};
}

void WriteTitle(const ShortString& text) {
  State.Font.Write(0, TitleLineY, text);
}
void WriteStatus(const ShortString& text) {
  // The countdowns draw a status after every block, and most of its digits
  // are the same as the last time.
  if (State.StatusDraws == FrameDraws) {
    State.Font.Rewrite(0, StatusLineY, State.StatusShown, text);
  } else {
    State.Font.Write(0, StatusLineY, text);
  }
  // Only the first `len` characters are copied; what lies beyond them is stale, and Rewrite
  // doesn't read it.
  State.StatusShown.len = text.len;
  std::memcpy(State.StatusShown.ch, text.ch, text.len);
  // Taken after drawing, so that this status's own draws don't force a full Write next time.
  State.StatusDraws = FrameDraws;
}

void ShowLogo() {
  std::memcpy(State.ActivePalette, LogoPalette, PaletteBytes);
  State.Font.Init(FontData);
  SetVideoMode(GraphicsMode);
  BlackPalette();
  // Centres the picture on column 160: a width of 100 gives 160 - 50 = 110.
  const std::int16_t x =
      static_cast<std::int16_t>(160 - static_cast<std::uint16_t>(PictureWidth(LogoPicture) >> 1));
  PutPicture(LogoPicture, x, 0);
  FadeIn(State.ActivePalette);
}

void SetKeyFileName() {
  ShortString drive = ShortString::From("A");
  if (SwitchPresent("KEY")) {
    const ShortString value = SwitchValue("KEY");
    // An empty or longer value leaves drive A; a value of "b" ends up as "B:\MIRELOK.KEY".
    if (value.len == 1) drive = value;
  }
  ShortString name = drive;
  for (char c : std::string_view(":\\MIRELOK.KEY")) AppendChar(name, c);
  State.KeyFileName = UpcaseString(name);
}

void MainRoutine() {
  if (SwitchPresent("?")) ShowHelpScreen();
  SeedFromClock();
  ShowLogo();
  // Must precede the modes, as FinishWith takes the drive letter from this name.
  SetKeyFileName();
  // A mode the host turns down ends with the banner, as if no switch had
  // been given.
  if (!CommandLineRefused()) {
    if (SwitchPresent("CREATEKEY")) CreateKeyDisk();
    if (SwitchPresent("KEY")) CryptWithKeyFile();
    if (SwitchPresent("PASSWORD")) CryptWithPassword();
  }
  ShowBanner();
}

void ShowBanner() {
  WriteTitle("MIRELOK1 BY VELD");
  WriteStatus("/? FOR DETAILS...");
  GetKeyChar();
  FadeOut(State.ActivePalette);
  SetVideoMode(TextMode);
  EndProcess(0);
}

void FinishWith(FinalMessage message) {
  const FinalMessageRow& row = RowOf(message);
  ShortString text = ShortString::From(row.text);
  // Changes the local copy, not the table: with drive B, index 7 turns "KEY IN d:" into "KEY IN
  // B:".
  if (row.driveAt >= 0) text.ch[row.driveAt] = State.KeyFileName.ch[0];
  FillBox(0, StatusLineY, 200, 32, 0);
  WriteStatus(text);
  ReportFinalMessage(message, text);
  GetKeyChar();
  FadeOut(State.ActivePalette);
  SetVideoMode(TextMode);
  EndProcess(0);
}

void ShowHelpScreen() {
  std::memcpy(State.ActivePalette, HelpPalette, PaletteBytes);
  SetVideoMode(TextMode);
  BlackPalette();
  CopyTextScreen(HelpScreen + 6);
  FadeIn(State.ActivePalette);
  GetKeyChar();
  FadeOut(State.ActivePalette);
  SetVideoMode(TextMode);
  EndProcess(0);
}

}  // namespace mirelok
