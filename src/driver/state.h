// The program-wide state of one run. It exists once, lives for the whole run
// and is zero when the run begins; nothing is allocated while it runs.
#pragma once

#include <cstdint>

#include "assets/assets.h"
#include "cipher/blocks.h"
#include "font/bitmap_font.h"
#include "platform/dos.h"
#include "text/strings.h"

namespace mirelok {

// One 16,384-byte key or data block, seen as 8,192 little-endian words. On
// a page boundary: the kernel copies a block to and from the file's pages
// at several times the speed then.
union alignas(4096) Block {
  std::uint8_t bytes[BlockBytes];
  std::uint16_t words[BlockWords];
};

struct RunState {
  std::uint8_t ActivePalette[PaletteBytes];
  BitmapFont Font;
  ShortString KeyFileName;
  std::uint32_t Seed;
  Block KeyBuffer;
  Block DataBuffer;
  Block KeyFileBuffer;
  FileHandle SourceFile;
  FileHandle TargetFile;
  FileHandle KeyFile;
  std::uint32_t BytesDone;
  std::uint16_t BytesRead;
  // Where a crypt that stopped left the file: bytes [0, CryptedEnd) written
  // back whole, and up to UnsureEnd (when beyond it) a block that the disk
  // took in part and that could not be put back.
  std::uint64_t CryptedEnd;
  std::uint64_t UnsureEnd;
  ShortString Password;
  std::uint8_t LastKey;
  // The status line as last drawn (empty before the first), and the frame
  // buffer's draw count right after: with nothing drawn since, a new status
  // redraws only what changed.
  ShortString StatusShown;
  std::uint32_t StatusDraws;
};

extern RunState State;

// Sets every field of the run's state back to zero, for tests that run more
// than one run in a process.
void ResetState();

}  // namespace mirelok
