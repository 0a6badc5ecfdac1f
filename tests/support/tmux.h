// A tmux pane of its own server running the real binary on the terminal
// display, for the tests that drive it as a user's terminal would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "tools.h"

namespace mirelok::testing {

// A detached 100 x 40 tmux pane of its own server, running the binary on the
// terminal display (or another) in `dir` through a script that records the terminal
// settings before and after, and the exit code.
class TmuxPane {
 public:
  // `prelude`: shell commands run just before the binary, in its process.
  // `display`: the display the binary is run on.
  TmuxPane(const TempDir& dir, const std::string& arguments, const std::string& prelude = "",
           const std::string& display = "terminal")
      : dir_(dir.path()) {
    static std::atomic<int> counter{0};
    socket_ = "mirelok-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const std::string script =
        "cd " + Quote(dir_.string()) +
        "\nulimit -c 0\nstty -g > before\n"
        "sh -c " +
        Quote(prelude + "\necho $$ > pid; exec \"$@\"") + " sh " + Quote(BinaryPath()) +
        " --display=" + display + " --trace=trace " + arguments +
        "\necho $? > rc.tmp && mv rc.tmp rc\nstty -g > after\nexec sleep 600\n";
    WriteFile(dir_ / "run.sh", std::vector<std::uint8_t>(script.begin(), script.end()));
    Tmux("new-session -d -x 100 -y 40 -s t " + Quote("sh " + (dir_ / "run.sh").string()));
  }
  ~TmuxPane() { Tmux("kill-server"); }

  std::string Tmux(const std::string& arguments) const {
    return Shell("env -u TMUX tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null")
        .output;
  }
  void Keys(const std::string& keys) const { Tmux("send-keys -t t " + keys); }
  std::string Capture(bool colours = false) const {
    return Tmux(std::string("capture-pane -p -t t") + (colours ? " -e" : ""));
  }
  std::string Format(const std::string& format) const {
    std::string out = Tmux("display-message -p -t t " + Quote(format));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  bool OnAlternateScreen() const { return Format("#{alternate_on}") == "1"; }
  bool Shows(const std::string& text) const {
    return WaitUntil([&] { return Capture().find(text) != std::string::npos; }, 10);
  }
  bool Started() const {
    return WaitUntil([&] { return std::filesystem::exists(dir_ / "pid") && OnAlternateScreen(); },
                     10);
  }
  int Pid() const { return std::stoi(ReadText((dir_ / "pid").string())); }
  // The exit code, or -1 if the program has not ended in time.
  int ExitCode() const {
    if (!WaitUntil([&] { return std::filesystem::exists(dir_ / "rc"); }, 10)) return -1;
    return std::stoi(ReadText((dir_ / "rc").string()));
  }
  std::vector<std::string> TracedKeys() const { return testing::TracedKeys(dir_ / "trace"); }
  // The user's terminal is as it was: main screen, cursor shown, settings
  // unchanged.
  void ExpectRestored(const std::string& context) const {
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir_ / "after"); }, 5)) << context;
    EXPECT_EQ(Format("#{alternate_on}"), "0") << context;
    EXPECT_EQ(Format("#{cursor_flag}"), "1") << context;
    EXPECT_EQ(ReadText((dir_ / "before").string()), ReadText((dir_ / "after").string())) << context;
  }

 private:
  std::filesystem::path dir_;
  std::string socket_;
};

}  // namespace mirelok::testing
