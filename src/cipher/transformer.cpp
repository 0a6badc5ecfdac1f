// The in-place block transformer shared by password and key-file mode: the
// file is read through SourceFile and written back at the same offsets
// through TargetFile, 16,384 bytes at a time.
#include "cipher/avx2.h"
#include "cipher/cipher.h"
#include "driver/driver.h"
#include "driver/state.h"
#include "graphics/palette.h"
#include "platform/dos.h"

namespace mirelok {

void OpenSourceFile() {
  const ShortString name = ArgumentText(1);
  if (name.View().find('/') != std::string_view::npos) FinishWith(FinalMessage::NoFileSpecified);
  OpenForUpdate(State.SourceFile, name);
  if (TakeFileStatus() != 0) FinishWith(FinalMessage::FileNotFound);
}

void OpenTargetFile() {
  OpenForUpdate(State.TargetFile, ArgumentText(1));
}

namespace {

// Word i of the data XOR word i of the key, for all 8,192 words: with both
// blocks little-endian this is the XOR of every byte pair. The two blocks
// never overlap, which lets the compiler do it a vector at a time.
void XorLoop(std::uint8_t* __restrict data, const std::uint8_t* __restrict key) {
  for (int i = 0; i < BlockBytes; ++i) data[i] ^= key[i];
}

#if MIRELOK_CIPHER_AVX2
// The same loop built for AVX2: 32 bytes an instruction instead of 16.
[[gnu::target("avx2")]] void XorLoopAvx2(std::uint8_t* __restrict data,
                                         const std::uint8_t* __restrict key) {
  XorLoop(data, key);
}
#endif

void XorBlock(std::uint8_t* __restrict data, const std::uint8_t* __restrict key) {
#if MIRELOK_CIPHER_AVX2
  if (CPU_FEATURE_ACTIVE(AVX2)) return XorLoopAvx2(data, key);
#endif
  XorLoop(data, key);
}

// A write that the disk took only part of (a full disk under a sparse file)
// would leave its block half crypted. Writing the original bytes back over
// the first `count` bytes, those the write may have changed, leaves the
// block as it was: the part the disk took has its room, and the rest was
// never changed. False when the put-back failed too.
bool PutBlockBack(const std::uint8_t* key, std::uint64_t blockStart, std::uint16_t count) {
  XorBlock(State.DataBuffer.bytes, key);
  SeekFile(State.TargetFile, blockStart);
  WriteExact(State.TargetFile, State.DataBuffer.bytes, count);
  return TakeFileStatus() == 0;
}

}  // namespace

bool CryptInPlace(KeySource source) {
  State.BytesDone = 0;
  State.CryptedEnd = State.UnsureEnd = 0;
  while (!AtEndOfFile(State.SourceFile)) {
    State.BytesRead = ReadBlock(State.SourceFile, State.DataBuffer.bytes, BlockBytes);
    if (TakeFileStatus() != 0) return false;
    // Only the last block may be short: a block written back shorter would
    // shift every later block against its key.
    if (State.BytesRead < BlockBytes) {
      const bool ended = AtEndOfFile(State.SourceFile);
      if (TakeFileStatus() != 0 || !ended) return false;
    }
    const std::uint8_t* key = source(State.BytesRead);
    if (key == nullptr) return false;
    XorBlock(State.DataBuffer.bytes, key);
    const std::uint64_t blockStart = FilePosition(State.TargetFile);
    WriteExact(State.TargetFile, State.DataBuffer.bytes, State.BytesRead);
    if (const std::uint16_t status = TakeFileStatus(); status != 0) {
      // A full disk (a write refused, or taken in part) changed no more than
      // the bytes it took; any other failure may have changed all of them.
      const std::uint16_t changed =
          status == StatusDiskFull
              ? static_cast<std::uint16_t>(FilePosition(State.TargetFile) - blockStart)
              : State.BytesRead;
      if (changed > 0 && !PutBlockBack(key, blockStart, changed)) {
        State.UnsureEnd = blockStart + changed;
      }
      return false;
    }
    State.CryptedEnd = blockStart + State.BytesRead;
    State.BytesDone += State.BytesRead;
    WaitRetrace();
    WriteStatus(HexLong(FileLength(State.SourceFile) - State.BytesDone));
  }
  return TakeFileStatus() == 0;
}

void CloseCryptFiles() {
  CloseFile(State.SourceFile);
  CloseFile(State.TargetFile);
  if (State.KeyFile.open) CloseFile(State.KeyFile);
}

void FinishCryptFailure() {
  ReportCryptStop(State.TargetFile, State.CryptedEnd, State.UnsureEnd);
  FinishWith(FinalMessage::ErrorCryptingFile);
}

}  // namespace mirelok
