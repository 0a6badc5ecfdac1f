// The emulated VGA adapter and BIOS keyboard: display memory, the colour
// table with its write index, the retrace bit as a function of the clock,
// and the type-ahead queue.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "assets/assets.h"
#include "platform/dos.h"
#include "platform/host.h"

namespace mirelok {

constinit std::uint8_t (&FrameBuffer)[FrameBytes] = host::PcInstance.adapter.frame;
constinit std::uint8_t (&TextBuffer)[TextBytes] = host::PcInstance.adapter.text;

namespace {

using host::TheHost;

// The adapter's default colour table: the 64 EGA colours, then black.
void LoadDefaultColours(std::uint8_t* dac) {
  std::memset(dac, 0, PaletteBytes);
  for (int i = 0; i < 64; ++i) {
    auto bit = [i](int b) { return (i >> b) & 1; };
    dac[3 * i] = static_cast<std::uint8_t>(42 * bit(2) + 21 * bit(5));
    dac[3 * i + 1] = static_cast<std::uint8_t>(42 * bit(1) + 21 * bit(4));
    dac[3 * i + 2] = static_cast<std::uint8_t>(42 * bit(0) + 21 * bit(3));
  }
}

// A whole colour table written from index 0, traced as 1,536 hexadecimal
// digits. Kept out of WriteDacData, which is called for every component.
[[gnu::noinline, gnu::cold]] void TraceColourTable(const std::uint8_t* dac) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  char hex[PaletteBytes * 2 + 1];
  for (int i = 0; i < PaletteBytes; ++i) {
    hex[2 * i] = Digits[dac[i] >> 4];
    hex[2 * i + 1] = Digits[dac[i] & 15];
  }
  hex[PaletteBytes * 2] = '\0';
  host::Trace("dac %s", hex);
}

bool Paced() {
  const host::Host& h = TheHost();
  return h.display->RealTime() && h.options.pace != host::Pace::None;
}

// The adapter's clock: real time on a paced display, run ahead by the waits
// that were skipped; else virtual time, which moves only when the program
// waits.
std::uint64_t Now() {
  const host::Pc& pc = host::ThePc();
  return Paced() ? host::MonotonicNs() + pc.clock.skippedNs : pc.clock.virtualNow;
}

// A retrace wait is worked through at once when the program has worked on
// files since the last retrace began: the countdowns of the block loops,
// unlike the fades and the password mask, which are paced as on the PC.
bool SkipsWait() {
  const host::Host& h = TheHost();
  const host::Pc& pc = host::ThePc();
  return h.options.pace == host::Pace::Screen &&
         pc.clock.fileOperations != pc.clock.fileOperationsAtRetrace;
}

bool InRetrace(std::uint64_t t) {
  return t % host::FrameNs < host::RetraceNs;
}

// Each frame has two intervals: the retrace, then the rest.
std::uint64_t IntervalOf(std::uint64_t t) {
  return 2 * (t / host::FrameNs) + (InRetrace(t) ? 0 : 1);
}

std::uint64_t NextEdge(std::uint64_t t) {
  const std::uint64_t frameStart = t - t % host::FrameNs;
  return InRetrace(t) ? frameStart + host::RetraceNs : frameStart + host::FrameNs;
}

// Real-time displays get a frame at each retrace that was waited for in real
// time; frames of retraces worked through at once are shown at most once per
// 70th of a second of real time, the latest then.
void PresentFrame(bool skipped) {
  host::Host& h = TheHost();
  host::Pc& pc = host::ThePc();
  if (!h.display->RealTime()) return;
  const std::uint64_t now = host::MonotonicNs();
  if (skipped && now - pc.clock.lastPresent < host::FrameNs) return;
  pc.clock.lastPresent = now;
  h.display->Present(host::CurrentScreen());
}

}  // namespace

void SetVideoMode(std::uint8_t mode) {
  host::CheckBreak();
  host::Pc& pc = host::ThePc();
  pc.adapter.mode = mode;
  if (mode == GraphicsMode) {
    std::memset(FrameBuffer, 0, sizeof FrameBuffer);
  } else {
    // An empty screen: blanks in light grey on black.
    for (int i = 0; i < TextBytes; i += 2) {
      TextBuffer[i] = ' ';
      TextBuffer[i + 1] = 0x07;
    }
  }
  LoadDefaultColours(pc.adapter.dac);
  pc.adapter.dacIndex = 0;
  pc.adapter.dacWritesSinceZero = -1;
  host::Trace("mode %02X", mode);
}

void SetDacWriteIndex(std::uint8_t index) {
  host::Pc& pc = host::ThePc();
  pc.adapter.dacIndex = 3 * index;
  pc.adapter.dacWritesSinceZero = index == 0 ? 0 : -1;
}

void WriteDacData(std::uint8_t value) {
  host::Adapter& a = host::ThePc().adapter;
  a.dac[a.dacIndex] = value & 63;
  a.dacIndex = a.dacIndex == PaletteBytes - 1 ? 0 : a.dacIndex + 1;
  if (a.dacWritesSinceZero >= 0 && ++a.dacWritesSinceZero == PaletteBytes) {
    a.dacWritesSinceZero = -1;
    if (TheHost().traceFd >= 0) TraceColourTable(a.dac);
  }
}

void WriteDacDataBlock(const std::uint8_t* values, int count) {
  host::Adapter& a = host::ThePc().adapter;
  while (count > 0) {
    // A run of writes up to the end of the table. A table loaded from index
    // 0 (dacWritesSinceZero counts, equal to dacIndex) is complete there too.
    const int n = std::min(count, PaletteBytes - a.dacIndex);
    // Each component keeps its low 6 bits; eight at a time in a 64-bit word.
    std::uint8_t* run = a.dac + a.dacIndex;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, values + i, 8);
      eight &= 0x3F3F3F3F3F3F3F3Full;
      std::memcpy(run + i, &eight, 8);
    }
    for (; i < n; ++i) run[i] = values[i] & 63;
    a.dacIndex = a.dacIndex + n == PaletteBytes ? 0 : a.dacIndex + n;
    if (a.dacWritesSinceZero >= 0 && (a.dacWritesSinceZero += n) == PaletteBytes) {
      a.dacWritesSinceZero = -1;
      if (TheHost().traceFd >= 0) TraceColourTable(a.dac);
    }
    values += n;
    count -= n;
  }
}

bool RetraceActive() {
  host::CheckBreak();
  host::Host& h = TheHost();
  host::Pc& pc = host::ThePc();
  std::uint64_t now = Now();
  bool active = InRetrace(now);
  bool skipped = false;
  // A retrace already under way at the first look was not waited for.
  if (!pc.clock.lastRetraceValid) pc.clock.lastRetrace = active;
  if (pc.clock.lastRetraceValid && active == pc.clock.lastRetrace &&
      IntervalOf(now) == IntervalOf(pc.clock.lastRetraceTime)) {
    // The caller is polling for a change: sleep to the next edge instead of
    // spinning, and report the state that begins there.
    const std::uint64_t edge = NextEdge(now);
    if (!Paced()) {
      pc.clock.virtualNow = edge;
      skipped = true;
    } else if (SkipsWait()) {
      pc.clock.skippedNs += edge - now;
      skipped = true;
    } else {
      while (host::MonotonicNs() + pc.clock.skippedNs < edge) {
        h.display->Wait(host::CurrentScreen(), edge - pc.clock.skippedNs);
        host::CheckBreak();
      }
    }
    now = edge;
    active = InRetrace(edge);
  }
  if (active && !pc.clock.lastRetrace) {
    host::Trace("retrace");
    pc.clock.fileOperationsAtRetrace = pc.clock.fileOperations;
    PresentFrame(skipped);
  }
  pc.clock.lastRetraceValid = true;
  pc.clock.lastRetrace = active;
  pc.clock.lastRetraceTime = now;
  return active;
}

std::uint8_t GetKeyChar() {
  host::CheckBreak();
  host::Host& h = TheHost();
  host::Pc& pc = host::ThePc();
  host::KeyQueue& q = pc.keyboard;
  if (q.pendingScan) {
    q.pendingScan = false;
    host::Trace("key %d", q.scan);
    return q.scan;
  }
  ++pc.clock.keyWaits;
  // What follows a key wait is paced again, work on files before it or not.
  pc.clock.fileOperationsAtRetrace = pc.clock.fileOperations;
  if (!h.options.screenshotPattern.empty()) {
    char path[4096];
    host::FormatPattern(h.options.screenshotPattern, pc.clock.keyWaits, path, sizeof path);
    errno = 0;
    if (h.writeScreenshot == nullptr || !h.writeScreenshot(path)) {
      // Given up, like any host output that fails; the run goes on.
      host::Warn("cannot write the screenshot %s%s%s; no more are written", path,
                 errno != 0 ? ": " : "", errno != 0 ? std::strerror(errno) : "");
      h.options.screenshotPattern.clear();
    }
  }
  if (q.Empty()) h.display->Present(host::CurrentScreen());
  while (q.Empty()) {
    h.display->Wait(host::CurrentScreen(), 0);
    host::CheckBreak();
  }
  const host::Key key = q.keys[q.head++];
  if (key.ch == 0) {
    q.pendingScan = true;
    q.scan = key.scan;
  }
  host::Trace("key %d", key.ch);
  return key.ch;
}

namespace host {

void PushKey(Key key) {
  KeyQueue& q = host::ThePc().keyboard;
  if (static_cast<std::uint8_t>(q.tail + 1) == q.head) return;  // the buffer is full
  q.keys[q.tail++] = key;
}

namespace {

// The displays' way into the emulated PC: the BIOS keyboard queue and the
// break request flag.
class Sink final : public DisplaySink {
 public:
  void Type(Key key) override { PushKey(key); }
  bool KeyWaiting() const override { return !host::ThePc().keyboard.Empty(); }
  void Break() override { BreakRequested = 1; }
  const volatile std::sig_atomic_t* BreakFlag() const override { return &BreakRequested; }
  bool AtPasswordPrompt() const override { return host::AtPasswordPrompt(); }
  [[noreturn]] void Lost(const char* why) override {
    Warn("%s", why);
    EndHost(255);
  }
};

Sink TheSink;
const TextFont* ChosenFont = nullptr;

}  // namespace

DisplaySink& HostSink() {
  return TheSink;
}

const TextFont& BuiltInTextFont() {
  static const TextFont font = [] {
    TextFont f;
    static_assert(sizeof f.rows == VgaFontBytes);
    std::memcpy(f.rows, VgaFont, sizeof f.rows);
    return f;
  }();
  return font;
}

void SetTextFont(const TextFont& font) {
  ChosenFont = &font;
}

const TextFont& DefaultTextFont() {
  return ChosenFont != nullptr ? *ChosenFont : BuiltInTextFont();
}

Screen CurrentScreen() {
  const Adapter& a = host::ThePc().adapter;
  const bool graphics = a.mode == GraphicsMode;
  return {a.mode, a.dac, graphics ? FrameBuffer : TextBuffer, &DefaultTextFont()};
}

}  // namespace host
}  // namespace mirelok
