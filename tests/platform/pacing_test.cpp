// How the adapter paces a real-time display: which retrace waits sleep until
// the retrace comes, and which are worked through at once. A display that
// counts its timed waits shows the choice; every retrace still counts.
#include <gtest/gtest.h>

#include <ctime>

#include "graphics/palette.h"
#include "inprocess.h"
#include "platform/dos.h"

namespace mirelok {
namespace {

// A real-time display that sleeps as asked and counts the timed waits.
class CountingDisplay final : public host::Display {
 public:
  bool RealTime() const override { return true; }
  void Present(const host::Screen&) override { ++presents; }
  void Restore() override {}
  void Wait(const host::Screen&, std::uint64_t deadline) override {
    ++timedWaits;
    const timespec until = {static_cast<time_t>(deadline / 1'000'000'000),
                            static_cast<long>(deadline % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
  }
  int timedWaits = 0, presents = 0;
};

struct Counts {
  int sleeps;    // retrace waits that slept
  int retraces;  // retraces waited for, as the trace shows them
};

// `n` retrace waits, each after a file operation when `working` (as in a
// block loop) or with nothing in between (as in a fade).
Counts WaitRetraces(host::Pace pace, int n, bool working) {
  testing::StartRun();
  CountingDisplay display;
  host::Host& h = host::TheHost();
  h.display = &display;
  h.options.pace = pace;
  testing::TraceCapture trace;
  Counts counts = {};
  FileHandle handle = {};
  for (int i = 0; i < n; ++i) {
    if (working) OpenForUpdate(handle, ShortString::From("Q:\\NONE"));
    TakeFileStatus();
    const int before = display.timedWaits;
    WaitRetrace();
    if (display.timedWaits > before) ++counts.sleeps;
  }
  for (const std::string& line : trace.Lines()) counts.retraces += line == "retrace";
  h.display = nullptr;
  return counts;
}

TEST(Pacing, BlockLoopsRunAtDiskSpeedAndFadesKeepTheRetrace) {
  // The default: work between retraces is not held back ...
  Counts c = WaitRetraces(host::Pace::Screen, 200, true);
  EXPECT_EQ(c.sleeps, 0);
  EXPECT_EQ(c.retraces, 200);
  // ... but a fade, with nothing between its retraces, waits for each.
  c = WaitRetraces(host::Pace::Screen, 5, false);
  EXPECT_GE(c.sleeps, 4);
  EXPECT_EQ(c.retraces, 5);
}

TEST(Pacing, VgaWaitsForEveryRetraceAndNoneForNone) {
  Counts c = WaitRetraces(host::Pace::Vga, 5, true);
  EXPECT_GE(c.sleeps, 4);
  EXPECT_EQ(c.retraces, 5);
  c = WaitRetraces(host::Pace::None, 200, false);
  EXPECT_EQ(c.sleeps, 0);
  EXPECT_EQ(c.retraces, 200);
}

}  // namespace
}  // namespace mirelok
