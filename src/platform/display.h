// A display backend shows the emulated adapter on the host and takes the
// user's keys. It goes only through this interface: the host hands it what to
// show (a Screen) and, at its making, a DisplaySink for what the user types
// and the break requests; it knows nothing of the program nor of the host's
// state. The window module is built against this header alone.
#pragma once

#include <time.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/final_messages.h"
#include "platform/options.h"
#include "platform/pc.h"

namespace mirelok::host {

// An 8 x 16 font in code page 437 order: 16 rows a code, the leftmost pixel of
// a row in bit 7.
struct TextFont {
  std::uint8_t rows[256][16] = {};
};

// What a display shows: the adapter's video mode, its colour table and the
// display memory of that mode, and the font of text mode. The pointers are
// good for the call the screen is handed to.
struct Screen {
  std::uint8_t mode;
  const std::uint8_t* dac;     // PaletteBytes 6-bit components
  const std::uint8_t* memory;  // FrameBytes of pixels in GraphicsMode, else TextBytes of cells
  const TextFont* font;
  bool Graphics() const { return mode == GraphicsMode; }
  std::size_t Bytes() const { return Graphics() ? FrameBytes : TextBytes; }
};

// Tells whether a screen differs from the one last shown, so that a display
// leaves an unchanged frame alone: the mode, the colour table and the memory
// compared. Holds a copy of its own, so nothing is allocated per frame.
class ScreenChange {
 public:
  bool Differs(const Screen& screen) const {
    return !valid_ || mode_ != screen.mode || !Same(dac_, screen.dac, PaletteBytes) ||
           !Same(memory_, screen.memory, screen.Bytes());
  }
  // Remembers `screen` as the one shown.
  void Take(const Screen& screen) {
    valid_ = true;
    mode_ = screen.mode;
    std::memcpy(dac_, screen.dac, PaletteBytes);
    std::memcpy(memory_, screen.memory, screen.Bytes());
  }
  // Nothing is known to be shown (the picture was lost or moved).
  void Forget() { valid_ = false; }

 private:
  static bool Same(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    return std::memcmp(a, b, n) == 0;
  }
  bool valid_ = false;
  std::uint8_t mode_ = 0;
  std::uint8_t dac_[PaletteBytes] = {};
  std::uint8_t memory_[FrameBytes > TextBytes ? FrameBytes : TextBytes] = {};
};

// What a display gives the host, and the little it asks of it.
class DisplaySink {
 public:
  // Queues a key that the user typed (none when the BIOS queue is full).
  virtual void Type(Key key) = 0;
  // Whether a key waits in the BIOS queue.
  virtual bool KeyWaiting() const = 0;
  // A break request: Ctrl+Break, the window closed, the terminal gone.
  virtual void Break() = 0;
  // The break request flag, set from signal handlers too (async-signal-safe
  // to read): a display's wait returns once it is set, and a long write to
  // the terminal stops at it.
  virtual const volatile std::sig_atomic_t* BreakFlag() const = 0;
  bool BreakPending() const { return *BreakFlag() != 0; }
  // True while the program waits for the keys of the masked password prompt.
  virtual bool AtPasswordPrompt() const = 0;
  // The display cannot go on (its server went away, say): the host says
  // `why` on standard error and ends the run as a break does.
  [[noreturn]] virtual void Lost(const char* why) = 0;

 protected:
  ~DisplaySink() = default;
};

// The clock of the displays' deadlines: the monotonic clock in nanoseconds.
inline std::uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// The adapter's frame: 70 a second.
inline constexpr std::uint64_t FrameNs = 1'000'000'000ull / 70;

class Display {
 public:
  virtual ~Display() = default;
  // True when the display runs on real time, paced at 70 frames a second.
  virtual bool RealTime() const = 0;
  // Shows `screen`, the adapter's current content (a frame, after a retrace
  // began or before a key wait blocks).
  virtual void Present(const Screen& screen) = 0;
  // Waits until a key is queued or the monotonic clock reaches `deadline`
  // (nanoseconds; 0 waits for a key only), queuing what the user types; a
  // display that must draw meanwhile (its window was uncovered) draws
  // `screen`, the adapter's content.
  virtual void Wait(const Screen& screen, std::uint64_t deadline) = 0;
  // Gives the user's terminal or window back; safe to call from a signal
  // handler and more than once.
  virtual void Restore() = 0;
  // The run's final message (code page 437), drawn on the screen already and
  // its line on standard error printed (see below); a display may show it on
  // its own as well (the web page does).
  virtual void ShowFinalMessage(FinalMessage /*message*/, const char* /*text*/,
                                std::size_t /*size*/) {}
  // The line "mirelok1: MESSAGE" on standard error for the run's final
  // message, drawn on the screen already: printed for every message when the
  // display shows nothing (headless), otherwise only for one that says more
  // than the screen (how far a failed crypt got).
  virtual bool PrintsEveryFinalMessage() const { return false; }
  // True while the display draws on the terminal that standard error goes
  // to: a line written there now would land in the picture and vanish with
  // it, so warnings are held until the display is given back.
  virtual bool HoldsStandardError() const { return false; }
};

}  // namespace mirelok::host
