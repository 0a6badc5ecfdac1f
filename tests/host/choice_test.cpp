// How the display is chosen when the one asked for cannot start, run through
// the real binary with no terminal and an unreachable X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run.h"

namespace mirelok::testing {
namespace {

TEST(DisplayChoice, UnavailableDisplaysFailClearlyAndAutoFallsBack) {
  // Standard input and output are files here, and no X server answers.
  setenv("DISPLAY", ":9999", 1);
  unsetenv("WAYLAND_DISPLAY");
  const struct {
    const char* display;
    int exitCode;
  } cases[] = {{"--display=sdl", 2}, {"--display=terminal", 2}, {"--display=auto", 0}};
  for (const auto& c : cases) {
    TempDir dir;
    const RunResult r = RunRaw(dir.path(), {c.display, "--keys=\\r", "/?"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.display << ": " << r.stderrText;
    if (c.exitCode == 2) {
      // One line that names the program.
      EXPECT_TRUE(r.stderrText.starts_with("mirelok1: ")) << r.stderrText;
      EXPECT_EQ(r.stderrText.find('\n'), r.stderrText.size() - 1) << r.stderrText;
    } else {
      EXPECT_EQ(r.stderrText, "") << c.display;
    }
  }
}

}  // namespace
}  // namespace mirelok::testing
