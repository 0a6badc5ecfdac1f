// Key-file mode: the data is XORed with the key file read in step with it,
// reused from its start when it runs out; /WIPEKEY then overwrites the key.
#include <cstring>

#include "cipher/cipher.h"
#include "driver/driver.h"
#include "driver/state.h"
#include "platform/dos.h"
#include "switches/switches.h"

namespace mirelok {

const std::uint8_t* ReadKeyFileBlock(std::uint16_t n) {
  // A failed end test must be seen before the read: the short read at the
  // key's end would replace its status.
  const bool atEnd = AtEndOfFile(State.KeyFile);
  if (TakeFileStatus() != 0) return nullptr;
  if (atEnd) {
    OpenForUpdate(State.KeyFile, State.KeyFileName);
    if (TakeFileStatus() != 0) return nullptr;
  }
  ReadExact(State.KeyFile, State.KeyFileBuffer.bytes, n);
  // The end of the key file inside a block is part of the key stream; any
  // other failure would leave stale key bytes that no key file can undo, and
  // so would a read that stopped short before the key's end.
  const std::uint16_t status = TakeFileStatus();
  if (status == StatusShortRead) {
    const bool keyEnded = AtEndOfFile(State.KeyFile);
    if (TakeFileStatus() != 0 || !keyEnded) return nullptr;
    // A key that ends inside its first block, read from its start: every
    // block takes only that many key bytes, and zeros after them.
    const std::uint64_t keyBytes = FilePosition(State.KeyFile);
    if (keyBytes < BlockBytes) {
      ReportNotice(Notice::ShortKeyFile, State.KeyFileName, static_cast<std::uint32_t>(keyBytes));
    }
  } else if (status != 0) {
    return nullptr;
  }
  return State.KeyFileBuffer.bytes;
}

bool WipeKeyFile() {
  WriteStatus("WIPING KEY...");
  OpenForUpdate(State.KeyFile, State.KeyFileName);
  std::memset(State.KeyBuffer.bytes, 0, BlockBytes);
  for (int block = 0; block < KeyBlocks; ++block) {
    WriteExact(State.KeyFile, State.KeyBuffer.bytes, BlockBytes);
  }
  CloseFile(State.KeyFile);
  return TakeFileStatus() == 0;
}

void CryptWithKeyFile() {
  WriteTitle("CRYPTING W/ KEY...");
  if (SwitchPresent("PASSWORD")) ReportNotice(Notice::KeyOverPassword, State.KeyFileName);
  OpenSourceFile();
  OpenTargetFile();
  OpenForUpdate(State.KeyFile, State.KeyFileName);
  if (TakeFileStatus() != 0) FinishWith(FinalMessage::KeyNotFound);
  // XORing a file with itself would destroy both the data and the key.
  if (SameFile(State.SourceFile, State.KeyFile)) FinishWith(FinalMessage::FileIsTheKey);
  const bool crypted = CryptInPlace(ReadKeyFileBlock);
  CloseCryptFiles();
  if (!crypted || TakeFileStatus() != 0) FinishCryptFailure();
  if (SwitchPresent("WIPEKEY") && !WipeKeyFile()) FinishWith(FinalMessage::ErrorWipingKey);
  FinishWith(FinalMessage::Done);
}

}  // namespace mirelok
