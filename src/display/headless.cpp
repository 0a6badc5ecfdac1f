// The headless display: nothing is shown, time is virtual, and keys come from
// --keys or from standard input. When no key is left, every key wait is
// answered with Enter, so a batch run never waits on a key source that has
// ended (an open standard input is waited for, as a keyboard is); only the
// password prompt is not: a password that was never ended with Enter is not
// guessed at, and the run stops as after a break. When standard input is a
// terminal, the prompt reads the password there, without echo. The final
// message is printed on standard error.
#include "display/headless.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "display/render.h"
#include "display/terminal_keys.h"
#include "platform/code_page.h"
#include "platform/host.h"

namespace mirelok::host {
namespace {

constexpr std::uint8_t CtrlBackslash = 0x1C;

class HeadlessDisplay final : public Display {
 public:
  HeadlessDisplay(DisplaySink& sink, std::vector<Key> keys, bool fromStdin, bool stdinTerminal)
      : sink_(sink), keys_(std::move(keys)), fromStdin_(fromStdin), stdinTerminal_(stdinTerminal) {}
  bool RealTime() const override { return false; }
  void Present(const Screen&) override {}

  void Restore() override { GiveTerminalBack(); }

  bool PrintsEveryFinalMessage() const override { return true; }

  // After the host has printed the final message's line.
  void ShowFinalMessage(FinalMessage message, const char*, std::size_t) override {
    const std::string_view hint = RowOf(message).hint;
    if (!hint.empty()) Warn("%.*s", static_cast<int>(hint.size()), hint.data());
  }

  void Wait(const Screen&, std::uint64_t) override {
    if (next_ < keys_.size()) {
      sink_.Type(keys_[next_++]);
      return;
    }
    if (fromStdin_ && ReadStdinKey()) return;
    if (!sink_.AtPasswordPrompt()) {
      sink_.Type({13, 0});
      return;
    }
    if (stdinTerminal_) {
      ReadTerminalKeys();
      return;
    }
    StopAtPrompt();
  }

 private:
  // Keys that run out before the Enter that ends the password: nothing is
  // guessed, the run stops as after a break.
  void StopAtPrompt() {
    Warn("no key left at the password prompt; stopped, the file is untouched");
    sink_.Break();
  }

  // One byte from standard input: 1, 0 at its end, -1 for a break request.
  int ReadStdinByte(std::uint8_t& byte) {
    ssize_t n;
    do {
      n = read(0, &byte, 1);
    } while (n < 0 && errno == EINTR && !sink_.BreakPending());
    if (n == 1) return 1;
    return n < 0 && sink_.BreakPending() ? -1 : 0;
  }

  // One key from standard input; false at its end. UTF-8 text becomes code
  // page 437 as the command line does (é is 130); other bytes are keys as
  // they are. The bytes of one character are read as far as they go; one
  // read past it stays for the next key.
  bool ReadStdinKey() {
    if (held_ == 0) {
      const int r = ReadStdinByte(heldBytes_[0]);
      if (r < 0) return true;  // the caller acts on the break
      if (r == 0) {
        fromStdin_ = false;
        return false;
      }
      held_ = 1;
    }
    const std::uint8_t lead = heldBytes_[0];
    const std::size_t length = lead >= 0xF0 && lead < 0xF8   ? 4
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xC0 && lead < 0xE0 ? 2
                                                             : 1;
    while (held_ < length && (held_ == 1 || (heldBytes_[held_ - 1] & 0xC0) == 0x80)) {
      const int r = ReadStdinByte(heldBytes_[held_]);
      if (r < 0) return true;
      if (r == 0) break;
      ++held_;
    }
    std::uint8_t c = 0;
    const std::size_t used = HostCharToDos({reinterpret_cast<const char*>(heldBytes_), held_}, c);
    std::memmove(heldBytes_, heldBytes_ + used, held_ - used);
    held_ -= used;
    // A line feed is Enter; a carriage return before it is dropped.
    if (c == '\r') {
      sawReturn_ = true;
      sink_.Type({13, 0});
      return true;
    }
    if (c == '\n' && sawReturn_) {
      sawReturn_ = false;
      return true;  // no key this time; the caller waits again
    }
    sawReturn_ = false;
    sink_.Type({static_cast<std::uint8_t>(c == '\n' ? 13 : c), 0});
    return true;
  }

  // The password typed on the terminal: echo off and one key at a time, so
  // that the prompt's own editing works (Backspace, the 30-character limit).
  // Ctrl+C stays the terminal's interrupt; Ctrl+\ is a break request, and
  // Ctrl+Z a key, as in the terminal display.
  void ReadTerminalKeys() {
    if (!terminalTaken_) {
      if (tcgetattr(0, &saved_) != 0) {
        stdinTerminal_ = false;
        Wait({}, 0);
        return;
      }
      termios quiet = saved_;
      quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
      quiet.c_cc[VMIN] = 1;
      quiet.c_cc[VTIME] = 0;
      quiet.c_cc[VQUIT] = _POSIX_VDISABLE;
      quiet.c_cc[VSUSP] = _POSIX_VDISABLE;
      // TCSANOW keeps what was typed ahead.
      tcsetattr(0, TCSANOW, &quiet);
      terminalTaken_ = 1;
      constexpr char Prompt[] = "mirelok1: password: ";
      WriteAll(2, Prompt, sizeof Prompt - 1);
    }
    std::vector<Key> keys;
    std::uint8_t input[64];
    while (keys.empty() && !sink_.BreakPending()) {
      int timeout = -1;
      if (parser_.Pending()) {
        const std::uint64_t now = MonotonicNs(), deadline = parser_.Deadline();
        timeout = deadline > now ? static_cast<int>((deadline - now) / 1'000'000 + 1) : 0;
      }
      pollfd fd = {0, POLLIN, 0};
      const int ready = poll(&fd, 1, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        parser_.Flush(keys);
        continue;
      }
      const ssize_t n = ready > 0 ? read(0, input, sizeof input) : -1;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The terminal is gone: as at the end of any other input.
        GiveTerminalBack();
        StopAtPrompt();
        return;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (input[i] == CtrlBackslash) {
          sink_.Break();
          return;
        }
      }
      parser_.Feed(input, static_cast<std::size_t>(n), MonotonicNs(), keys);
    }
    for (const Key& k : keys) {
      sink_.Type(k);
      if (k.ch == 13) GiveTerminalBack();  // the password is complete
    }
  }

  // Async-signal-safe: called from Restore().
  void GiveTerminalBack() {
    if (!terminalTaken_) return;
    terminalTaken_ = 0;
    tcsetattr(0, TCSANOW, &saved_);
    [[maybe_unused]] const ssize_t ignored = write(2, "\n", 1);
  }

  DisplaySink& sink_;
  const std::vector<Key> keys_;  // given with --keys, typed first
  bool fromStdin_;
  bool stdinTerminal_;
  bool sawReturn_ = false;
  std::uint8_t heldBytes_[4] = {};  // read from standard input, not yet keys
  std::size_t held_ = 0;
  std::size_t next_ = 0;
  TerminalKeyParser parser_;
  termios saved_ = {};
  volatile std::sig_atomic_t terminalTaken_ = 0;
};

}  // namespace

std::unique_ptr<Display> MakeHeadlessDisplay(DisplaySink& sink, std::vector<Key> keys,
                                             bool keysFromStdin, bool stdinTerminal) {
  return std::make_unique<HeadlessDisplay>(sink, std::move(keys), keysFromStdin, stdinTerminal);
}

}  // namespace mirelok::host
