// The terminal display. Mode 13h is drawn with upper half blocks, two pixels
// to a character cell, scaled to fit the terminal at 4:3; text mode is 80 x 25
// characters. Both go through the colour table, so fades show. A frame is
// written as one write() holding only the cells whose final colours changed,
// and it is skipped when the terminal has not taken the previous one yet, so
// that the 70 Hz pace never waits on the terminal.
//
// The terminal is put in raw mode on the alternate screen with the cursor
// hidden, and given back on every way out: Restore() at exit, also for a
// break request, and for a crash before the process dies of it (the host's
// signal handler calls it). SIGTSTP gives the terminal back before stopping;
// SIGCONT takes it again and redraws everything.
#include "display/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/render.h"
#include "display/terminal_keys.h"
#include "platform/host.h"

namespace mirelok::host {
namespace {

// --- The terminal's state, shared with the signal handlers ------------------

termios SavedTermios, RawTermios;
volatile std::sig_atomic_t TerminalTaken = 0;  // raw mode and alternate screen are on
volatile std::sig_atomic_t Running = 0;        // the display is in use (not restored)
volatile std::sig_atomic_t Resized = 0;
volatile std::sig_atomic_t RedrawAll = 0;
int WakePipe[2] = {-1, -1};  // the signal handlers wake the key wait through it

constexpr char EnterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
// Ends a frame left unfinished, resets the colours, shows the cursor and
// leaves the alternate screen.
constexpr char LeaveSequence[] = "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?1049l";

// Async-signal-safe.
void LeaveTerminal() {
  if (!TerminalTaken) return;
  TerminalTaken = 0;
  const int saved = errno;
  WriteAll(1, LeaveSequence, sizeof LeaveSequence - 1);
  tcsetattr(0, TCSAFLUSH, &SavedTermios);
  errno = saved;
}

// Async-signal-safe.
void TakeTerminal() {
  if (TerminalTaken) return;
  const int saved = errno;
  tcsetattr(0, TCSAFLUSH, &RawTermios);
  WriteAll(1, EnterSequence, sizeof EnterSequence - 1);
  TerminalTaken = 1;
  errno = saved;
}

void Wake() {
  const int saved = errno;
  const char c = 0;
  [[maybe_unused]] const ssize_t ignored = write(WakePipe[1], &c, 1);
  errno = saved;
}

void OnResize(int) {
  Resized = 1;
  Wake();
}

void OnContinue(int) {
  if (!Running) return;
  TakeTerminal();
  RedrawAll = 1;
  Wake();
}

void OnStop(int) {
  const int saved = errno;
  LeaveTerminal();
  // Stop with the default action; SIGCONT takes the terminal back.
  struct sigaction dfl = {}, ours = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
  errno = saved;
}

void InstallSignalHandlers() {
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, nullptr);
  // SIGTSTP stays ignored when it was at start.
  sa.sa_handler = OnStop;
  HandleSignal(SIGTSTP, sa);
}

// --- Colours and cells ------------------------------------------------------

// The nearest colour of the xterm 256-colour palette: the 6 x 6 x 6 cube or the
// grey ramp.
std::uint32_t Nearest256(std::uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16 & 255), g = static_cast<int>(rgb >> 8 & 255),
            b = static_cast<int>(rgb & 255);
  auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  auto value = [](int l) { return l == 0 ? 0 : 55 + 40 * l; };
  auto distance = [&](int cr, int cg, int cb) {
    return (r - cr) * (r - cr) + (g - cg) * (g - cg) + (b - cb) * (b - cb);
  };
  const int lr = level(r), lg = level(g), lb = level(b);
  const int cube = distance(value(lr), value(lg), value(lb));
  const int average = (r + g + b) / 3;
  const int grey = average > 238 ? 23 : std::max(0, (average - 3) / 10);
  const int greyValue = 8 + 10 * grey;
  if (distance(greyValue, greyValue, greyValue) < cube)
    return static_cast<std::uint32_t>(232 + grey);
  return static_cast<std::uint32_t>(16 + 36 * lr + 6 * lg + lb);
}

struct Cell {
  char32_t ch;
  std::uint32_t fg, bg;  // 0x00RRGGBB, or a palette number with 256 colours
  bool operator==(const Cell&) const = default;
};

constexpr char32_t UpperHalfBlock = 0x2580;
constexpr Cell Unknown = {0xFFFFFFFF, 0, 0};

void AppendNumber(std::string& out, unsigned n) {
  char digits[12];
  int i = 0;
  do {
    digits[i++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (i > 0) out += digits[--i];
}

// --- The display ------------------------------------------------------------

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(DisplaySink& sink, bool trueColour) : sink_(sink), trueColour_(trueColour) {
    struct stat out, err;
    stderrHere_ = fstat(1, &out) == 0 && fstat(2, &err) == 0 && S_ISCHR(err.st_mode) &&
                  out.st_rdev == err.st_rdev;
    Layout();
    out_.reserve(1 << 16);
  }

  bool RealTime() const override { return true; }

  void Restore() override {
    Running = 0;
    LeaveTerminal();
  }

  bool HoldsStandardError() const override { return TerminalTaken && stderrHere_; }

  void Present(const Screen& screen) override {
    // Keys typed while the program works between key waits (a crypt at disk
    // speed) are taken here, so that Ctrl+\ can stop the work.
    pollfd in = {0, POLLIN, 0};
    if (poll(&in, 1, 0) == 1 && in.revents != 0) {
      typedAhead_.clear();
      if (!ReadInput(MonotonicNs(), typedAhead_)) return;
      for (const Key& k : typedAhead_) sink_.Type(k);
    }
    if (Resized) {
      Resized = 0;
      Layout();
    }
    if (RedrawAll) {
      RedrawAll = 0;
      std::fill(shown_.begin(), shown_.end(), Unknown);
      shownScreen_.Forget();
    }
    if (!shownScreen_.Differs(screen)) return;  // nothing changed since the last frame written
    if (!CanWrite()) {
      framePending_ = true;
      return;
    }
    framePending_ = false;
    shownScreen_.Take(screen);
    if (screen.Graphics()) {
      ComposeGraphics(screen);
    } else {
      ComposeText(screen);
    }
    WriteChanges();
  }

  void Wait(const Screen& screen, std::uint64_t deadline) override {
    std::vector<Key> keys;
    for (;;) {
      if (sink_.BreakPending()) return;
      if (Resized || RedrawAll) Present(screen);
      std::uint64_t now = MonotonicNs();
      if (deadline != 0 && now >= deadline) return;
      // A key wait returns now and then so that the caller sees a break
      // request that came in just before the poll.
      std::uint64_t until = deadline != 0 ? deadline : now + 500'000'000;
      if (parser_.Pending()) until = std::min(until, parser_.Deadline());
      if (framePending_) until = std::min(until, now + FrameNs);
      const std::uint64_t wait = until > now ? until - now : 0;
      const timespec timeout = {static_cast<time_t>(wait / 1'000'000'000),
                                static_cast<long>(wait % 1'000'000'000)};
      pollfd fds[2] = {{0, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
      const int ready = ppoll(fds, 2, &timeout, nullptr);
      now = MonotonicNs();
      if (ready > 0 && fds[1].revents != 0) {
        char drain[64];
        while (read(WakePipe[0], drain, sizeof drain) > 0) {
        }
      }
      if (ready > 0 && fds[0].revents != 0 && !ReadInput(now, keys)) return;
      if (parser_.Pending() && now >= parser_.Deadline()) parser_.Flush(keys);
      // Queued before Present(), which takes keys typed since, after them.
      for (const Key& k : keys) sink_.Type(k);
      keys.clear();
      if (framePending_) Present(screen);
      const bool typed = sink_.KeyWaiting();
      if (deadline == 0 && (typed || (ready == 0 && !parser_.Pending() && !framePending_))) return;
    }
  }

 private:
  // Reads what the terminal sent; false on a break request: Ctrl+\ (the
  // keyboard's Ctrl+Break) or a terminal that is gone, as after a hang-up.
  bool ReadInput(std::uint64_t now, std::vector<Key>& keys) {
    std::uint8_t input[256];
    const ssize_t n = read(0, input, sizeof input);
    if (n > 0 && std::memchr(input, 0x1C, static_cast<std::size_t>(n)) != nullptr) {
      sink_.Break();
      return false;
    }
    if (n > 0) {
      parser_.Feed(input, static_cast<std::size_t>(n), now, keys);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      sink_.Break();
      return false;
    }
    return true;
  }

  void Layout() {
    winsize ws = {};
    if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
      ws.ws_col = 80;
      ws.ws_row = 24;
    }
    cols_ = std::min<int>(ws.ws_col, 1000);
    rows_ = std::min<int>(ws.ws_row, 500);
    // A cell is about half as wide as it is high and holds two pixels one
    // above the other, so w cells by h cells look 4:3 when w = 8h / 3.
    imageRows_ = std::max(1, std::min(rows_, 3 * cols_ / 8));
    imageCols_ = std::max(1, std::min(cols_, (8 * imageRows_ + 1) / 3));
    imageX_ = (cols_ - imageCols_) / 2;
    imageY_ = (rows_ - imageRows_) / 2;
    xs_.resize(static_cast<std::size_t>(imageCols_) + 1);
    ys_.resize(2 * static_cast<std::size_t>(imageRows_) + 1);
    for (int i = 0; i <= imageCols_; ++i) xs_[i] = i * ScreenWidth / imageCols_;
    for (int j = 0; j <= 2 * imageRows_; ++j) ys_[j] = j * ScreenHeight / (2 * imageRows_);
    textX_ = std::max(0, (cols_ - TextColumns) / 2);
    textY_ = std::max(0, (rows_ - TextRows) / 2);
    const std::size_t cells = static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_);
    next_.assign(cells, Cell{});
    shown_.assign(cells, Unknown);
    shownScreen_.Forget();
  }

  std::uint32_t Out(std::uint32_t rgb) const { return trueColour_ ? rgb : Nearest256(rgb); }

  void Blank() {
    const Cell black = {' ', Out(0), Out(0)};
    std::fill(next_.begin(), next_.end(), black);
  }

  // The mean colour of the source pixels behind one half cell.
  std::uint32_t Average(const std::uint8_t* frame, const std::uint32_t* lut, int x, int y) const {
    const int x0 = xs_[x], x1 = std::max(xs_[x + 1], x0 + 1);
    const int y0 = ys_[y], y1 = std::max(ys_[y + 1], y0 + 1);
    unsigned r = 0, g = 0, b = 0;
    for (int sy = y0; sy < y1; ++sy) {
      const std::uint8_t* row = frame + sy * ScreenWidth;
      for (int sx = x0; sx < x1; ++sx) {
        const std::uint32_t c = lut[row[sx]];
        r += c >> 16;
        g += c >> 8 & 255;
        b += c & 255;
      }
    }
    const unsigned n = static_cast<unsigned>((x1 - x0) * (y1 - y0));
    return (r + n / 2) / n << 16 | (g + n / 2) / n << 8 | (b + n / 2) / n;
  }

  void ComposeGraphics(const Screen& screen) {
    std::uint32_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = DacColour(screen.dac, i);
    Blank();
    for (int row = 0; row < imageRows_; ++row) {
      Cell* line = next_.data() + (imageY_ + row) * cols_ + imageX_;
      for (int col = 0; col < imageCols_; ++col) {
        const std::uint32_t upper = Out(Average(screen.memory, lut, col, 2 * row));
        const std::uint32_t lower = Out(Average(screen.memory, lut, col, 2 * row + 1));
        line[col] = upper == lower ? Cell{' ', lower, lower} : Cell{UpperHalfBlock, upper, lower};
      }
    }
  }

  void ComposeText(const Screen& screen) {
    const std::uint8_t* text = screen.memory;
    const std::uint8_t* dac = screen.dac;
    Blank();
    for (int row = 0; row < TextRows && textY_ + row < rows_; ++row) {
      for (int col = 0; col < TextColumns && textX_ + col < cols_; ++col) {
        const std::uint8_t ch = text[2 * (row * TextColumns + col)];
        const std::uint8_t attribute = text[2 * (row * TextColumns + col) + 1];
        const std::uint32_t fg = Out(DacColour(dac, AttributeColours[attribute & 15]));
        const std::uint32_t bg = Out(DacColour(dac, AttributeColours[attribute >> 4 & 7]));
        const char32_t c = Cp437ToUnicode[ch];
        next_[(textY_ + row) * cols_ + textX_ + col] =
            c == ' ' ? Cell{' ', bg, bg} : Cell{c, fg, bg};
      }
    }
  }

  void AppendColour(bool background, std::uint32_t colour) {
    out_ += background ? "4" : "3";
    if (trueColour_) {
      out_ += "8;2;";
      AppendNumber(out_, colour >> 16);
      out_ += ';';
      AppendNumber(out_, colour >> 8 & 255);
      out_ += ';';
      AppendNumber(out_, colour & 255);
    } else {
      out_ += "8;5;";
      AppendNumber(out_, colour);
    }
  }

  void WriteChanges() {
    out_.assign("\x1b[?2026h");
    const std::size_t start = out_.size();
    int cursorRow = -1, cursorCol = -1;
    bool fgKnown = false, bgKnown = false;
    std::uint32_t fg = 0, bg = 0;
    for (int row = 0; row < rows_; ++row) {
      for (int col = 0; col < cols_; ++col) {
        const std::size_t i = static_cast<std::size_t>(row) * cols_ + col;
        const Cell& cell = next_[i];
        if (cell == shown_[i]) continue;
        shown_[i] = cell;
        if (row != cursorRow || col != cursorCol) {
          out_ += "\x1b[";
          AppendNumber(out_, static_cast<unsigned>(row + 1));
          out_ += ';';
          AppendNumber(out_, static_cast<unsigned>(col + 1));
          out_ += 'H';
        }
        const bool needFg = cell.ch != ' ' && (!fgKnown || fg != cell.fg);
        const bool needBg = !bgKnown || bg != cell.bg;
        if (needFg || needBg) {
          out_ += "\x1b[";
          if (needFg) AppendColour(false, cell.fg);
          if (needFg && needBg) out_ += ';';
          if (needBg) AppendColour(true, cell.bg);
          out_ += 'm';
          if (needFg) fg = cell.fg, fgKnown = true;
          if (needBg) bg = cell.bg, bgKnown = true;
        }
        AppendUtf8(out_, cell.ch);
        cursorRow = row;
        cursorCol = col + 1;
        // At the last column the terminal's wrap is pending: position anew.
        if (cursorCol >= cols_) cursorRow = -1;
      }
    }
    if (out_.size() == start) return;
    out_ += "\x1b[?2026l";
    const std::uint64_t begin = MonotonicNs();
    // A break stops a frame that the terminal takes slowly.
    WriteAll(1, out_.data(), out_.size(), sink_.BreakFlag());
    // A write that took long means the terminal is slow: leave it alone for
    // as long again before the next frame.
    const std::uint64_t end = MonotonicNs();
    if (end - begin > FrameNs / 2) slowUntil_ = end + std::max(end - begin, FrameNs);
  }

  // The terminal has taken the previous frame and is not known to be slow.
  bool CanWrite() const {
    if (MonotonicNs() < slowUntil_) return false;
    pollfd fd = {1, POLLOUT, 0};
    return poll(&fd, 1, 0) == 1 && (fd.revents & POLLOUT) != 0;
  }

  DisplaySink& sink_;
  const bool trueColour_;
  bool stderrHere_ = false;  // standard error is the terminal drawn on
  int cols_ = 80, rows_ = 24;
  int imageCols_ = 1, imageRows_ = 1, imageX_ = 0, imageY_ = 0;
  int textX_ = 0, textY_ = 0;
  std::vector<int> xs_, ys_;
  std::vector<Cell> next_, shown_;
  std::string out_;
  TerminalKeyParser parser_;
  std::vector<Key> typedAhead_;  // keys read by Present() between key waits
  bool framePending_ = false;
  std::uint64_t slowUntil_ = 0;
  ScreenChange shownScreen_;  // the screen of the last frame written
};

}  // namespace

bool TerminalAvailable() {
  return isatty(0) && isatty(1);
}

std::unique_ptr<Display> MakeTerminalDisplay(DisplaySink& sink, ColourDepth colours,
                                             std::string& error) {
  if (!TerminalAvailable()) {
    error = "the terminal display needs a terminal on standard input and output";
    return nullptr;
  }
  if (tcgetattr(0, &SavedTermios) != 0) {
    error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
    return nullptr;
  }
  if (WakePipe[0] < 0 && pipe2(WakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  RawTermios = SavedTermios;
  cfmakeraw(&RawTermios);
  RawTermios.c_cc[VMIN] = 1;
  RawTermios.c_cc[VTIME] = 0;
  bool trueColour = colours == ColourDepth::TrueColor;
  if (colours == ColourDepth::Auto) {
    const char* colourTerm = std::getenv("COLORTERM");
    trueColour = colourTerm != nullptr && (std::strcmp(colourTerm, "truecolor") == 0 ||
                                           std::strcmp(colourTerm, "24bit") == 0);
  }
  Running = 1;
  InstallSignalHandlers();
  TakeTerminal();
  return std::make_unique<TerminalDisplay>(sink, trueColour);
}

}  // namespace mirelok::host
