// Password mode: one key block generated from the XOR of the password's bytes
// crypts every block of the file.
#include "cipher/cipher.h"
#include "driver/driver.h"
#include "driver/state.h"
#include "graphics/palette.h"
#include "platform/dos.h"
#include "switches/switches.h"

namespace mirelok {
namespace {

const std::uint8_t* FixedKeyBlock(std::uint16_t) {
  return State.KeyBuffer.bytes;
}

}  // namespace

void EnterPassword() {
  WriteTitle("ENTER P/W...");
  State.Password = ShortString{};
  State.LastKey = 0;
  while (State.LastKey != 13) {
    State.LastKey = GetKeyChar();
    if (State.LastKey == 0) {
      GetKeyChar();  // the scan code of an extended key is dropped
    } else if (State.LastKey == 8) {
      if (State.Password.len > 0) --State.Password.len;
    } else if (State.LastKey >= 32 && State.Password.len < MaxPasswordLength) {
      char ch = static_cast<char>(State.LastKey);
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      AppendChar(State.Password, ch);
    }
    WaitRetrace();
    WriteStatus(PadRight(ShortString{}, '.', State.Password.len));
  }
}

void CryptWithPassword() {
  OpenSourceFile();
  const ShortString value = SwitchValue("PASSWORD");
  if (value == "?") {
    EnterPassword();
  } else {
    State.Password = UpcaseString(value);
  }
  State.Seed = PasswordSeed(State.Password);
  FillKeyBlock(State.KeyBuffer.bytes);
  WriteTitle("CRYPTING W/ P/W...");
  OpenTargetFile();
  // Without the second handle nothing could be written back.
  if (TakeFileStatus() != 0) FinishWith(FinalMessage::FileNotFound);
  // The empty password crypts with a key block anyone can make.
  if (value != "?" && State.Password.len == 0) ReportNotice(Notice::EmptyPassword);
  const bool crypted = CryptInPlace(FixedKeyBlock);
  CloseCryptFiles();
  if (!crypted || TakeFileStatus() != 0) FinishCryptFailure();
  FinishWith(FinalMessage::Done);
}

}  // namespace mirelok
