// The SDL2 window driven under Xvfb: the picture read back from the X
// server, keys typed with xdotool, and closing the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run.h"
#include "tools.h"

// Xlib last: its macros (None, Bool, Status) clash with googletest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mirelok::testing {
namespace {

namespace fs = std::filesystem;

// An Xvfb server of its own, on the display number it picks.
class VirtualScreen {
 public:
  // Servers started side by side can race for one display number and the
  // loser exits, so a start is tried a few times.
  VirtualScreen() {
    for (int attempt = 0; attempt < 5 && x_ == nullptr; ++attempt) {
      Stop();
      Start();
    }
  }
  ~VirtualScreen() {
    if (x_ != nullptr) XCloseDisplay(x_);
    Stop();
  }

 private:
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  void Start() {
    name_ = StartXvfb(pid_, "1024x768x24");
    if (name_.empty()) return;
    x_ = XOpenDisplay(name_.c_str());
  }

 public:
  bool Ready() const { return x_ != nullptr; }
  const std::string& Name() const { return name_; }
  Display* X() const { return x_; }

  // The top-level window titled `title`, or 0.
  Window Find(const char* title) const {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(x_, children[i], &name) != 0 && name != nullptr) {
        if (std::strcmp(name, title) == 0) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The window's content as RGB triples, and its size.
  std::vector<std::uint8_t> Grab(Window w, int& width, int& height) const {
    XWindowAttributes a;
    XGetWindowAttributes(x_, w, &a);
    width = a.width;
    height = a.height;
    std::vector<std::uint8_t> rgb;
    XImage* image = XGetImage(x_, w, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        rgb.push_back(static_cast<std::uint8_t>(p >> 16));
        rgb.push_back(static_cast<std::uint8_t>(p >> 8));
        rgb.push_back(static_cast<std::uint8_t>(p));
      }
    }
    XDestroyImage(image);
    return rgb;
  }

  // What a window manager sends when the user closes the window.
  void RequestClose(Window w) const {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, w, False, NoEventMask, &e);
    XFlush(x_);
  }

  // What a user dragging the window's edge does; the window goes to the
  // screen's corner, so that a grab of it stays on the screen.
  void Resize(Window w, int width, int height) const {
    XMoveResizeWindow(x_, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(x_, False);  // the size is the new one before the next grab
  }

  // Types `keys` (xdotool key names) into the window.
  void Type(Window w, const std::string& keys) const {
    const std::string id = std::to_string(w);
    Shell("DISPLAY=" + name_ + " xdotool mousemove --window " + id +
          " 100 100 windowfocus --sync " + id + " key --delay 20 " + keys);
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* x_ = nullptr;
};

// The binary on the window display, started in `dir` on `screen`.
class WindowRun {
 public:
  // `binary`, when given, is run instead of the build's program.
  WindowRun(const VirtualScreen& screen, const TempDir& dir, std::vector<std::string> args,
            const std::string& binary = "")
      : dir_(dir.path()) {
    args.insert(args.begin(), {"--display=sdl", "--trace=trace", "--screenshot=shot%d.png"});
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int out = open("output", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      setenv("DISPLAY", screen.Name().c_str(), 1);
      if (!binary.empty()) {
        std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
      }
      ExecMirelok(args);
    }
  }
  ~WindowRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, or -1 if the program has not ended in time.
  int ExitCode() {
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The screenshot of the first key wait, once it is written whole; empty if
  // the program does not get there in time.
  Image AtKeyWait() const {
    Image shot;
    WaitUntil([&] { return (shot = ReadPng(dir_ / "shot1.png")).width > 0; }, 10);
    return shot;
  }
  std::vector<std::string> TracedKeys() const { return testing::TracedKeys(dir_ / "trace"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

class WindowDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef MIRELOK_HAVE_SDL
    GTEST_SKIP() << "this build has no window display (SDL2 not found)";
#endif
    for (const char* tool : {"Xvfb", "xdotool"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    screen_ = std::make_unique<VirtualScreen>();
    ASSERT_TRUE(screen_->Ready()) << "Xvfb did not start";
  }
  Window WaitForWindow() const {
    Window w = 0;
    WaitUntil([&] { return (w = screen_->Find("MIRELOK1")) != 0; }, 10);
    return w;
  }
  std::unique_ptr<VirtualScreen> screen_;
};

// The RGB colour of pixel (x, y) of a screenshot.
std::uint32_t PixelOf(const Image& image, int x, int y) {
  const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
  const std::uint8_t* p =
      image.indexed ? &image.palette[3 * image.pixels[i]] : &image.pixels[3 * i];
  return static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

// The share of sampled window pixels that show what `expected` says.
double Agreement(const std::vector<std::uint8_t>& window, int width, int height,
                 const std::function<std::uint32_t(int, int)>& expected) {
  int samples = 0, agree = 0;
  for (int y = 1; y < height; y += 5) {
    for (int x = 2; x < width; x += 5) {
      const std::uint8_t* p = &window[3 * (static_cast<std::size_t>(y) * width + x)];
      const std::uint32_t shown = static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
      ++samples;
      if (shown == expected(x, y)) ++agree;
    }
  }
  return static_cast<double>(agree) / samples;
}

TEST_F(WindowDisplay, ScreensAreShownWholeAndInProportion) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The screenshot pixel that window pixel (x, y) of a 960 x 720 window
    // shows, or -1 for the black border.
    std::function<std::pair<int, int>(int, int)> source;
  };
  const Case cases[] = {
      // 320 x 200 shown as 320 x 240 at three times: 4:3, filling the window.
      {"logo",
       {},
       [](int x, int y) {
         return std::pair{x / 3, y * 200 / 720};
       }},
      // 720 x 400 at its own size, centred.
      {"help",
       {"/?"},
       [](int x, int y) {
         if (x < 120 || x >= 840 || y < 160 || y >= 560) return std::pair{-1, -1};
         return std::pair{x - 120, y - 160};
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WindowRun run(*screen_, dir, c.args);
    const Image shot = run.AtKeyWait();
    ASSERT_GT(shot.width, 0) << c.name;
    const Window w = WaitForWindow();
    ASSERT_NE(w, 0u) << c.name;
    int width = 0, height = 0;
    std::vector<std::uint8_t> shown;
    double agreement = 0;
    // The last frame shows once the key wait begins.
    WaitUntil(
        [&] {
          shown = screen_->Grab(w, width, height);
          if (width != 960 || height != 720) return false;
          agreement = Agreement(shown, width, height, [&](int x, int y) {
            const auto [sx, sy] = c.source(x, y);
            return sx < 0 ? 0u : PixelOf(shot, sx, sy);
          });
          return agreement > 0.97;
        },
        5);
    EXPECT_EQ(width, 960) << c.name;
    EXPECT_EQ(height, 720) << c.name;
    EXPECT_GT(agreement, 0.97) << c.name;
    screen_->Type(w, "x");
    EXPECT_EQ(run.ExitCode(), 0) << c.name;
  }
}

// After each resize the picture is placed again, at the largest whole
// multiple that fits, with the rest of the window black.
TEST_F(WindowDisplay, AResizedWindowShowsThePictureAgainCentredOnBlack) {
  TempDir dir;
  WindowRun run(*screen_, dir, {});
  const Image shot = run.AtKeyWait();
  ASSERT_GT(shot.width, 0);
  const Window w = WaitForWindow();
  ASSERT_NE(w, 0u);
  struct Size {
    int width, height, left, top;  // the picture is 640 x 480 in both
  };
  for (const Size size : {Size{1000, 700, 180, 110}, Size{700, 600, 30, 60}}) {
    screen_->Resize(w, size.width, size.height);
    int width = 0, height = 0;
    double agreement = 0;
    WaitUntil(
        [&] {
          const std::vector<std::uint8_t> shown = screen_->Grab(w, width, height);
          if (width != size.width || height != size.height) return false;
          agreement = Agreement(shown, width, height, [&](int x, int y) {
            const int px = x - size.left, py = y - size.top;
            if (px < 0 || px >= 640 || py < 0 || py >= 480) return 0u;
            // Each window pixel shows the picture pixel under its centre.
            return PixelOf(shot, px / 2, (2 * py + 1) * 200 / 960);
          });
          return agreement > 0.97;
        },
        5);
    EXPECT_EQ(width, size.width);
    EXPECT_GT(agreement, 0.97) << size.width << " x " << size.height;
  }
  screen_->Type(w, "x");
  EXPECT_EQ(run.ExitCode(), 0);
}

TEST_F(WindowDisplay, KeysReachTheProgramAsBiosCodes) {
  TempDir dir;
  WriteFile(dir / "DATA.TXT", {'h', 'e', 'l', 'l', 'o'});
  WindowRun run(*screen_, dir, {"DATA.TXT", "/PASSWORD:?"});
  // The prompt waits for keys (SDL may replace its first window while it
  // sets up the renderer, so the window is looked up after that).
  ASSERT_GT(run.AtKeyWait().width, 0);
  const Window w = WaitForWindow();
  ASSERT_NE(w, 0u);
  screen_->Type(w,
                "Up Down Left Right Home End Prior Next Insert Delete F1 F10 F11 F12 KP_Up "
                "BackSpace a shift+b ctrl+c Escape Return q");
  EXPECT_EQ(run.ExitCode(), 0);
  const std::vector<std::string> expected = {
      "0",  "72",  "0",  "80", "0",  "75", "0",  "77", "0",  "71", "0",  "79", "0",
      "73", "0",   "81", "0",  "82", "0",  "83", "0",  "59", "0",  "68", "0",  "133",
      "0",  "134", "0",  "72", "8",  "97", "66", "3",  "27", "13", "113"};
  EXPECT_EQ(run.TracedKeys(), expected);
}

// Installed under one prefix and then moved, the program still finds its
// window module and opens the window.
TEST_F(WindowDisplay, OpensFromAnInstallMovedElsewhere) {
  TempDir prefix;
  const ShellResult install =
      InstallBuild(MIRELOK_CMAKE, MIRELOK_BUILD_DIR, (prefix / "first").string());
  ASSERT_EQ(install.status, 0) << install.output;
  fs::rename(prefix / "first", prefix / "moved");
  TempDir dir;
  WindowRun run(*screen_, dir, {}, (prefix / "moved/bin/mirelok1").string());
  ASSERT_GT(run.AtKeyWait().width, 0) << ReadText((dir / "output").string());
  const Window w = WaitForWindow();
  ASSERT_NE(w, 0u);
  screen_->Type(w, "x");
  EXPECT_EQ(run.ExitCode(), 0);
}

// A crypt that fails says how far it got on standard error as soon as the
// window shows the final message.
TEST_F(WindowDisplay, AFailedCryptSaysHowFarItGot) {
  TempDir dir;
  WriteFile(dir / "DATA.TXT", std::vector<std::uint8_t>(40000, 'x'));
  // Operation 9 is the write of the second block.
  WindowRun run(*screen_, dir, {"--exit-codes", "--fail=9:io", "DATA.TXT", "/PASSWORD:X"});
  ASSERT_GT(run.AtKeyWait().width, 0);
  EXPECT_NE(ReadText((dir / "output").string())
                .find("mirelok1: ERROR CRYPTING FILE: bytes 0 to 16383 of 40000 crypted, the "
                      "rest as it was\n"),
            std::string::npos)
      << ReadText((dir / "output").string());
  const Window w = WaitForWindow();
  ASSERT_NE(w, 0u);
  screen_->Type(w, "x");
  EXPECT_EQ(run.ExitCode(), 8);
}

TEST_F(WindowDisplay, ClosingTheWindowIsABreakRequest) {
  TempDir dir;
  WindowRun run(*screen_, dir, {});
  ASSERT_GT(run.AtKeyWait().width, 0);
  const Window w = WaitForWindow();
  ASSERT_NE(w, 0u);
  screen_->RequestClose(w);
  EXPECT_EQ(run.ExitCode(), 255);
}

// Ctrl+Break is the PC keyboard's break request, not a key: the prompt ends
// there, with the file as it was.
TEST_F(WindowDisplay, CtrlBreakIsABreakRequest) {
  TempDir dir;
  WriteFile(dir / "DATA.TXT", {'h', 'e', 'l', 'l', 'o'});
  WindowRun run(*screen_, dir, {"DATA.TXT", "/PASSWORD:?"});
  ASSERT_GT(run.AtKeyWait().width, 0);
  const Window w = WaitForWindow();
  ASSERT_NE(w, 0u);
  screen_->Type(w, "a ctrl+Pause");
  EXPECT_EQ(run.ExitCode(), 255);
  EXPECT_EQ(run.TracedKeys(), (std::vector<std::string>{"97"}));
  EXPECT_EQ(ReadFile(dir / "DATA.TXT"), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

}  // namespace
}  // namespace mirelok::testing
