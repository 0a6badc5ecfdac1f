// Key-disk creation: 64 blocks of generator output from the clock seed,
// written to MIRELOK.KEY in the root of the chosen drive.
#include "cipher/cipher.h"
#include "driver/driver.h"
#include "driver/state.h"
#include "graphics/palette.h"
#include "platform/dos.h"

namespace mirelok {

void CreateKeyDisk() {
  ShortString title = ShortString::From("CREATING KEY ON ");
  AppendChar(title, State.KeyFileName.ch[0]);
  AppendChar(title, ':');
  WriteTitle(title);
  CreateEmpty(State.SourceFile, State.KeyFileName);
  if (TakeFileStatus() != 0) FinishWith(FinalMessage::ErrorCreatingKey);
  for (int block = 0; block < KeyBlocks; ++block) {
    FillKeyBlock(State.KeyBuffer.bytes);
    WriteExact(State.SourceFile, State.KeyBuffer.bytes, BlockBytes);
    if (TakeFileStatus() != 0) FinishWith(FinalMessage::ErrorCreatingKey);
    WaitRetrace();
    WriteStatus(HexByte(static_cast<std::uint8_t>(63 - block)));
  }
  // Closing writes the key through to the disk; a key that did not reach it
  // is reported like one that could not be written.
  CloseFile(State.SourceFile);
  if (TakeFileStatus() != 0) FinishWith(FinalMessage::ErrorCreatingKey);
  WaitRetrace();
  FinishWith(FinalMessage::Done);
}

}  // namespace mirelok
