// What a run of the emulated PC is set up with: its drives, its clock, the
// keys typed ahead, the test fault, the pacing, the trace and screenshots,
// and the DOS command line; beside them, the display the host is to choose.
// The host's option parser fills these in; the adapter, the file layer and
// the displays read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirelok::host {

enum class DisplayKind { Auto, Headless, Terminal, Sdl };
enum class ColourDepth { Auto, Colors256, TrueColor };
// Break: a break request arrives while the operation runs; it goes through.
enum class FaultKind { None, DeviceError, DiskFull, ShortWrite, Vanished, Cut, Break };
// How the window and the terminal keep to the adapter's 70 frames a second:
// every retrace wait (Vga), the fades and the prompt but not the work on
// files (Screen), or none at all (None). The headless display is never paced.
enum class Pace { Vga, Screen, None };

struct Mount {
  char drive;          // 'A' to 'Z'
  std::string folder;  // a folder, or a disk image file
  int partition = 0;   // of an image with a partition table: 0 for the first FAT one
};

// A key as the BIOS gives it: the character, and the scan code behind a 0
// for keys without one.
struct Key {
  std::uint8_t ch;
  std::uint8_t scan;
};

struct Options {
  DisplayKind display = DisplayKind::Auto;
  ColourDepth colours = ColourDepth::Auto;
  std::vector<Mount> mounts;
  bool clockGiven = false;
  std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
  bool keysGiven = false;
  std::vector<Key> keys;
  std::string screenshotPattern;
  std::string tracePath;
  std::string fontPath;
  Pace pace = Pace::Screen;
  // Every final message ends the run with exit code 0, as on DOS, instead
  // of a code of its own.
  bool dosExitCodes = false;
  long failAt = 0;  // the file operation (from 1) that fails, 0 for none
  FaultKind failKind = FaultKind::None;
  // The DOS command line: the arguments from the first non-option on.
  std::vector<std::string> dosArguments;
  // For each of them, whether it was cut at 255 characters (the first also
  // when its host argument held a blank followed by more than switches).
  std::vector<bool> dosArgumentCut;
  // The first of them that is written like a host option (when no lone --
  // ended the options), for a hint that host options come first.
  std::string misplacedOption;
};

}  // namespace mirelok::host
