// A display backend shows the emulated adapter on the host and feeds the BIOS
// keyboard queue. The adapter calls it; it knows nothing of the program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/final_messages.h"

namespace mirelok::host {

class Display {
 public:
  virtual ~Display() = default;
  // True when the display runs on real time, paced at 70 frames a second.
  virtual bool RealTime() const = 0;
  // Shows the adapter's current content (a frame, after a retrace began or
  // before a key wait blocks).
  virtual void Present() = 0;
  // Waits until a key is queued or the monotonic clock reaches `deadline`
  // (nanoseconds; 0 waits for a key only), queuing what the user types.
  virtual void Wait(std::uint64_t deadline) = 0;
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
