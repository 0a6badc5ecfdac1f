// The final messages, by identity: each mode ends with one of them through
// FinishWith. One row each holds the text drawn on the status line, the exit
// code the host ends the process with after it (all are 0 on DOS, and with
// --dos-exit-codes), and the line a display that shows no screen adds to it
// to say what to do instead. The host knows a message by its identity only,
// so a text can change without changing its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace mirelok {

enum class FinalMessage : std::uint8_t {
  Done,
  NoFileSpecified,
  FileNotFound,
  KeyNotFound,
  FileIsTheKey,
  ErrorCreatingKey,
  ErrorCryptingFile,
  ErrorWipingKey,
  // No message of the program: the banner, shown for a command line that
  // names a file or holds a word that is no switch, so nothing was done.
  BannerForUnknownWords,
};

struct FinalMessageRow {
  FinalMessage id;
  // As drawn; "" for none. The drive character of the key file stands at
  // `driveAt` (-1 for none), shown here as "d".
  std::string_view text;
  int driveAt;
  int exitCode;
  std::string_view hint;  // "" for none
};

// Exit codes 1 (a text the host does not know), 2 (a host option is wrong)
// and 255 (a break) are the host's own.
inline constexpr FinalMessageRow FinalMessages[] = {
    {FinalMessage::Done, "DONE!", -1, 0, ""},
    {FinalMessage::NoFileSpecified, "NO FILE SPECIFIED!", -1, 3,
     // The program's only reason for it: a '/' in the first argument, a
     // path or a switch standing where the file name belongs.
     "the file name comes first, before the switches, and cannot hold a '/': cd to its folder "
     "first, or map the folder to a drive with --mount=D:FOLDER and name the file D:NAME"},
    {FinalMessage::FileNotFound, "FILE NOT FOUND!", -1, 4, ""},
    {FinalMessage::KeyNotFound, "KEY IN d: NOT FOUND!", 7, 5, ""},
    {FinalMessage::FileIsTheKey, "FILE IS THE KEY!", -1, 6, ""},
    {FinalMessage::ErrorCreatingKey, "ERROR CREATING KEY", -1, 7, ""},
    {FinalMessage::ErrorCryptingFile, "ERROR CRYPTING FILE", -1, 8, ""},
    {FinalMessage::ErrorWipingKey, "ERROR WIPING KEY", -1, 9, ""},
    {FinalMessage::BannerForUnknownWords, "", -1, 10, ""},
};

constexpr const FinalMessageRow& RowOf(FinalMessage message) {
  return FinalMessages[static_cast<std::size_t>(message)];
}

// The table is in the order of the identities.
static_assert([] {
  for (std::size_t i = 0; i < std::size(FinalMessages); ++i) {
    if (static_cast<std::size_t>(FinalMessages[i].id) != i) return false;
  }
  return true;
}());

}  // namespace mirelok
