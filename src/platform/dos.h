// The operations the program needs of the PC and of MS-DOS: the display
// adapter, the BIOS keyboard, the command line, files, the clock and process
// exit. The host layer (the rest of this folder) offers exactly these on
// Linux; the program calls nothing else.
#pragma once

#include <cstdint>

#include "driver/final_messages.h"
#include "platform/pc.h"
#include "text/strings.h"

namespace mirelok {

// --- Display adapter ------------------------------------------------------
// Mode 13h display memory: pixel (x, y) at y * 320 + x.
extern std::uint8_t (&FrameBuffer)[FrameBytes];
// Mode 03h display memory: 80 x 25 cells of character byte, attribute byte.
extern std::uint8_t (&TextBuffer)[TextBytes];

void SetVideoMode(std::uint8_t mode);
void SetDacWriteIndex(std::uint8_t index);
// One component to the colour data port. The program loads whole tables
// with WriteDacDataBlock; this single write is the port as the adapter has it.
void WriteDacData(std::uint8_t value);
// WriteDacData for each of `count` values in turn, as one string output to
// the data port (REP OUTSB).
void WriteDacDataBlock(const std::uint8_t* values, int count);
bool RetraceActive();

// --- BIOS keyboard ---------------------------------------------------------
// Waits for a key and returns its character; a key without one gives 0 and
// then its scan code on the next call.
std::uint8_t GetKeyChar();

// --- Command line ----------------------------------------------------------
int ArgumentCount();
ShortString ArgumentText(int i);

// --- Files -----------------------------------------------------------------
struct FileHandle {
  char name[80];  // the name of the last open, at most 79 characters
  bool open;
  bool written;  // something was written since the open
  int slot;      // index into the host's table of open files
  std::uint64_t position;
  // Kept from the close until the next open: the file's size as last seen,
  // and the bytes [lostFrom, lostTo) whose write-back to the disk failed, so
  // that what the disk holds there is not known (none when equal).
  std::uint64_t size;
  std::uint64_t lostFrom, lostTo;
};

// The status codes stored in PendingFileStatus are in platform/pc.h.

void OpenForUpdate(FileHandle& handle, const ShortString& name);
void CreateEmpty(FileHandle& handle, const ShortString& name);
std::uint16_t ReadBlock(FileHandle& handle, void* buffer, std::uint16_t count);
void ReadExact(FileHandle& handle, void* buffer, std::uint16_t count);
void WriteExact(FileHandle& handle, const void* buffer, std::uint16_t count);
bool AtEndOfFile(FileHandle& handle);
std::uint32_t FileLength(FileHandle& handle);
// Writes what the handle wrote through to the disk, then closes it.
void CloseFile(FileHandle& handle);
std::uint16_t TakeFileStatus();
// The handle's byte position, and moving it (DOS's move-file-pointer call).
std::uint64_t FilePosition(const FileHandle& handle);
void SeekFile(FileHandle& handle, std::uint64_t position);
// True when both handles are open on the same file of the disk.
bool SameFile(FileHandle& a, FileHandle& b);

// --- Clock and process -----------------------------------------------------
struct TimeOfDay {
  std::uint8_t hour, minute, second, hundredths;
};
TimeOfDay GetTimeOfDay();

[[noreturn]] void EndProcess(int code);

// --- Command line ------------------------------------------------------------
// Whether the host turns down the mode the command line asks for, because a
// word in it is no switch the program knows (/WIPEKY, an extra file name):
// the run then shows the banner and touches no file. A PC never does.
bool CommandLineRefused();

// --- Final message -----------------------------------------------------------
// Tells the host the message the run ends with, drawn on the screen before
// the last key wait. A PC has nowhere to send it; a host may print it or end
// the process with an exit code of its own for it.
void ReportFinalMessage(FinalMessage message, const ShortString& text);
// Tells the host, before the final message of a crypt that failed, how far
// it got through the file behind `file` (closed by now): bytes [0, crypted)
// written back whole and, where `unsureTo` lies beyond, a block up to it
// left in part. The host adds what the file layer learned of the disk.
void ReportCryptStop(const FileHandle& file, std::uint64_t crypted, std::uint64_t unsureTo);

// --- Notices -------------------------------------------------------------------
// Runs that do less than their user may think, done as on DOS so that files
// crypted there are restored here. The PC says nothing of them; a host may
// tell its user, once in a run for each.
enum class Notice : std::uint8_t {
  // The key file `name` holds `number` bytes, fewer than a block and than
  // the data file: only that many bytes at the start of each block are
  // crypted.
  ShortKeyFile,
  // The password from the command line is empty.
  EmptyPassword,
  // Both /KEY and /PASSWORD are given: the key file `name` is used.
  KeyOverPassword,
};
void ReportNotice(Notice notice, const ShortString& name = ShortString{}, std::uint32_t number = 0);

}  // namespace mirelok
