// The numbers of the emulated PC, named once for the program, the host, the
// displays and the tests: the display memories and video modes, the colour
// table, the BIOS scan codes of keys without a character and the status
// codes of MS-DOS file operations.
#pragma once

#include <cstdint>

namespace mirelok {

// --- Display adapter ------------------------------------------------------
inline constexpr int ScreenWidth = 320;
inline constexpr int ScreenHeight = 200;
inline constexpr int FrameBytes = ScreenWidth * ScreenHeight;
inline constexpr int TextColumns = 80;
inline constexpr int TextRows = 25;
inline constexpr int TextBytes = TextColumns * TextRows * 2;

// The BIOS video modes: 320 x 200 in 256 colours, and 80 x 25 colour text.
inline constexpr std::uint8_t GraphicsMode = 0x13;
inline constexpr std::uint8_t TextMode = 0x03;

// The colour table: 256 entries of red, green and blue, 6 bits each.
inline constexpr int PaletteBytes = 768;

// --- BIOS keyboard ---------------------------------------------------------
// The scan codes that follow a 0 from the keyboard service.
inline constexpr std::uint8_t ScanF1 = 59;  // to F10 = 68
inline constexpr std::uint8_t ScanF11 = 133, ScanF12 = 134;
inline constexpr std::uint8_t ScanHome = 71, ScanUp = 72, ScanPgUp = 73, ScanLeft = 75,
                              ScanRight = 77, ScanEnd = 79, ScanDown = 80, ScanPgDn = 81,
                              ScanIns = 82, ScanDel = 83;

// The keys with a character and a scan code of their own: the keyboard
// service gives the character (13, 8, 9, 27) with these.
inline constexpr std::uint8_t ScanEscape = 1, ScanBackspace = 14, ScanTab = 15, ScanEnter = 28;

// The scan code of function key Fn, n from 1 to 12.
constexpr std::uint8_t FunctionKeyScan(int n) {
  return static_cast<std::uint8_t>(n <= 10 ? ScanF1 + n - 1 : ScanF11 + n - 11);
}

// --- MS-DOS file status -----------------------------------------------------
// The DOS error codes that a file operation stores in PendingFileStatus.
inline constexpr std::uint16_t StatusFileNotFound = 2;
inline constexpr std::uint16_t StatusPathNotFound = 3;
inline constexpr std::uint16_t StatusNoHandleLeft = 4;
inline constexpr std::uint16_t StatusAccessDenied = 5;
// Another program holds the file, as SHARE reported it.
inline constexpr std::uint16_t StatusSharingViolation = 32;
// The runtime's I/O errors, and the device errors as 150 plus the number of
// the critical error.
inline constexpr std::uint16_t StatusShortRead = 100;
inline constexpr std::uint16_t StatusDiskFull = 101;
inline constexpr std::uint16_t StatusNotOpen = 103;
inline constexpr std::uint16_t StatusWriteProtected = 150;
inline constexpr std::uint16_t StatusDriveNotReady = 152;
inline constexpr std::uint16_t StatusWriteFault = 160;
inline constexpr std::uint16_t StatusReadFault = 161;
inline constexpr std::uint16_t StatusGeneralFailure = 162;

}  // namespace mirelok
