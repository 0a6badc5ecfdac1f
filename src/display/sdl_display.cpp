// The SDL2 window. SDL2 has no palette textures, so the adapter's 8-bit frame
// and 6-bit colour table stay as they are and are turned into 32-bit pixels
// when a frame is shown: those of one streaming texture that a GPU renderer
// scales, or without a GPU, scaled straight into the window's own pixels.
// Mode 13h is shown as 320 x 240 logical pixels (the 4:3 of a VGA monitor),
// text mode as 720 x 400, both letterboxed at whole multiples with
// nearest-neighbour scaling, the same pixels either way.
#include "display/sdl_display.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "display/render.h"
#include "platform/code_page.h"
#include "platform/display.h"

// Last: it brings Xlib, whose macros (None, Bool, Status) clash with names
// above.
#include <SDL_syswm.h>

namespace mirelok::host {
namespace {

// The BIOS scan code of a key without a character, or 0.
std::uint8_t ExtendedScan(SDL_Scancode code, bool numLock) {
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F10) {
    return static_cast<std::uint8_t>(ScanF1 + (code - SDL_SCANCODE_F1));
  }
  switch (code) {
    case SDL_SCANCODE_F11:
      return ScanF11;
    case SDL_SCANCODE_F12:
      return ScanF12;
    case SDL_SCANCODE_UP:
      return ScanUp;
    case SDL_SCANCODE_DOWN:
      return ScanDown;
    case SDL_SCANCODE_LEFT:
      return ScanLeft;
    case SDL_SCANCODE_RIGHT:
      return ScanRight;
    case SDL_SCANCODE_HOME:
      return ScanHome;
    case SDL_SCANCODE_END:
      return ScanEnd;
    case SDL_SCANCODE_PAGEUP:
      return ScanPgUp;
    case SDL_SCANCODE_PAGEDOWN:
      return ScanPgDn;
    case SDL_SCANCODE_INSERT:
      return ScanIns;
    case SDL_SCANCODE_DELETE:
      return ScanDel;
    default:
      break;
  }
  if (numLock) return 0;  // the keypad types digits then, as text input
  switch (code) {
    case SDL_SCANCODE_KP_8:
      return ScanUp;
    case SDL_SCANCODE_KP_2:
      return ScanDown;
    case SDL_SCANCODE_KP_4:
      return ScanLeft;
    case SDL_SCANCODE_KP_6:
      return ScanRight;
    case SDL_SCANCODE_KP_7:
      return ScanHome;
    case SDL_SCANCODE_KP_1:
      return ScanEnd;
    case SDL_SCANCODE_KP_9:
      return ScanPgUp;
    case SDL_SCANCODE_KP_3:
      return ScanPgDn;
    case SDL_SCANCODE_KP_0:
      return ScanIns;
    case SDL_SCANCODE_KP_PERIOD:
      return ScanDel;
    default:
      return 0;
  }
}

// The BIOS key of a key-down event, if the key is not typed as text.
bool KeyOfKeyDown(const SDL_Keysym& k, Key& key) {
  const bool ctrl = (k.mod & KMOD_CTRL) != 0, alt = (k.mod & KMOD_ALT) != 0;
  if (const std::uint8_t scan = ExtendedScan(k.scancode, (k.mod & KMOD_NUM) != 0)) {
    key = {0, scan};
    return true;
  }
  switch (k.scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      key = {13, ScanEnter};
      return true;
    case SDL_SCANCODE_BACKSPACE:
      key = {8, ScanBackspace};
      return true;
    case SDL_SCANCODE_ESCAPE:
      key = {27, ScanEscape};
      return true;
    case SDL_SCANCODE_TAB:
      key = {9, ScanTab};
      return true;
    default:
      break;
  }
  // Ctrl+letter gives its control code (Ctrl+C is 3); no text event comes
  // for it.
  if (ctrl && !alt && k.sym >= SDLK_a && k.sym <= SDLK_z) {
    key = {static_cast<std::uint8_t>(k.sym - SDLK_a + 1), static_cast<std::uint8_t>(0)};
    return true;
  }
  return false;
}

// Queues the code page 437 characters of a UTF-8 text-input event.
bool QueueText(DisplaySink& sink, const char* text) {
  bool queued = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    char32_t c = *p;
    int more = 0;
    if ((c & 0xE0) == 0xC0)
      c &= 0x1F, more = 1;
    else if ((c & 0xF0) == 0xE0)
      c &= 0x0F, more = 2;
    else if ((c & 0xF8) == 0xF0)
      c &= 0x07, more = 3;
    ++p;
    for (; more > 0 && (*p & 0xC0) == 0x80; --more, ++p) c = c << 6 | (*p & 0x3F);
    if (more > 0) continue;  // a broken character
    if (const std::uint8_t ch = UnicodeToCp437(c)) {
      sink.Type({ch, 0});
      queued = true;
    }
  }
  return queued;
}

// True when the renderer draws on the CPU: SDL's software renderer, or
// OpenGL drawn by a software rasteriser (Mesa's llvmpipe, softpipe or swrast,
// as on a virtual X server).
bool DrawsOnTheCpu(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
  if ((info.flags & SDL_RENDERER_SOFTWARE) != 0) return true;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return false;
  constexpr unsigned GlRenderer = 0x1F01;
  const char* name = reinterpret_cast<const char*>(getString(GlRenderer));
  if (name == nullptr) return false;
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (std::strstr(name, soft) != nullptr) return true;
  }
  return false;
}

// False when the window is on an X server that offers no direct rendering
// (neither DRI3 nor DRI2, nor NVIDIA's own GLX), as a virtual or remote X
// server does: OpenGL would draw on the CPU there, and loading it only to
// find that out costs more than all the frames of a run. True elsewhere. A
// wrong guess costs speed only: both ways show the same pixels.
bool MayHaveGpu(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (SDL_GetWindowWMInfo(window, &wm) != SDL_TRUE || wm.subsystem != SDL_SYSWM_X11) return true;
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (x11 == nullptr) return true;
  using QueryExtension = int (*)(::Display*, const char*, int*, int*, int*);
  const auto query = reinterpret_cast<QueryExtension>(dlsym(x11, "XQueryExtension"));
  bool may = query == nullptr;
  for (const char* name : {"DRI3", "DRI2", "NV-GLX"}) {
    int opcode, event, error;
    if (!may && query(wm.info.x11.display, name, &opcode, &event, &error) != 0) may = true;
  }
  dlclose(x11);
  return may;
#else
  (void)window;
  return true;
#endif
}

// Losing the X server (it ended, the connection broke) is a break request,
// acted on at once: Xlib's own handler would print a line and exit(1), and
// nothing more can be shown. Xlib reports it from inside a call made while
// presenting or waiting, where the file is always consistent; the handler
// must not return.
DisplaySink* LostSink = nullptr;

int OnDisplayLost(void*) {
  LostSink->Lost("lost the connection to the display");
  __builtin_unreachable();  // Lost() does not return
}

// Installs the handler in the Xlib that SDL loaded, if it loaded one.
void CatchDisplayLoss(DisplaySink& sink) {
  LostSink = &sink;
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  using Handler = int (*)(void*);
  using SetHandler = Handler (*)(Handler);
  if (auto* set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetIOErrorHandler"))) {
    set(OnDisplayLost);
  }
  dlclose(x11);
}

class WindowDisplay final : public Display {
 public:
  explicit WindowDisplay(DisplaySink& sink) : sink_(sink) {}
  ~WindowDisplay() override {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool Open(std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      const char* x = SDL_getenv("DISPLAY");
      error = std::string("cannot open the window") +
              (x != nullptr && *x != 0 ? std::string(" on display ") + x : std::string()) + ": " +
              SDL_GetError();
      return false;
    }
    initialised_ = true;
    window_ = SDL_CreateWindow("MIRELOK1", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                               SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
      error = std::string("cannot open the window: ") + SDL_GetError();
      return false;
    }
    SDL_SetWindowMinimumSize(window_, 320, 240);
    // No vsync: the adapter's 70 Hz retrace is the pace, not the monitor's.
    if (MayHaveGpu(window_)) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ != nullptr && DrawsOnTheCpu(renderer_)) {
      // Without a GPU, scaling the picture straight into the window's own
      // pixels costs a fraction of what a renderer on the CPU does: no copy
      // through a texture, no clearing of the whole window every frame.
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    }
    const bool onSurface = renderer_ == nullptr && TakeSurface();
    if (renderer_ == nullptr && !onSurface) {
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer_ == nullptr && !onSurface) {
      error = std::string("cannot draw in the window: ") + SDL_GetError();
      return false;
    }
    SDL_StartTextInput();
    CatchDisplayLoss(sink_);
    return true;
  }

  // Draws into the window's own pixels from now on, if they are 32-bit
  // 0xRRGGBB with or without alpha (as on every 24- and 32-bit X visual).
  bool TakeSurface() {
    const SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return false;
    const SDL_PixelFormat& f = *surface->format;
    if (f.BytesPerPixel != 4 || f.Rmask != 0xFF0000 || f.Gmask != 0xFF00 || f.Bmask != 0xFF) {
      return false;
    }
    surfaceAlpha_ = f.Amask;
    return true;
  }

  bool RealTime() const override { return true; }

  // Also takes the window's events without waiting, so that the window
  // answers while a crypt runs at disk speed between key waits.
  void Present(const Screen& screen) override {
    Draw(screen, false);
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) Handle(event);
    if (redraw_) Draw(screen, true);
  }

  // The window goes with the process; there is no state of the user's to
  // give back (full screen is a borderless desktop-sized window, not a mode
  // change), and nothing here may call SDL from a signal handler.
  void Restore() override {}

  void Wait(const Screen& screen, std::uint64_t deadline) override {
    for (;;) {
      if (sink_.BreakPending()) return;
      const std::uint64_t now = MonotonicNs();
      if (deadline != 0 && now >= deadline) return;
      // A key wait returns every half second so that the caller sees a
      // break request.
      const int ms = deadline != 0 ? static_cast<int>((deadline - now + 999'999) / 1'000'000) : 500;
      SDL_Event event;
      bool got = SDL_WaitEventTimeout(&event, ms) != 0;
      const bool timedOut = !got;
      bool typed = false;
      while (got) {
        typed |= Handle(event);
        got = SDL_PollEvent(&event) != 0;
      }
      if (redraw_) Draw(screen, true);
      if (deadline == 0 && (typed || timedOut)) return;
    }
  }

 private:
  // Returns true when the event queued a key.
  bool Handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        sink_.Break();
        return false;
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            sink_.Break();
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            redraw_ = true;
            break;
          default:
            break;
        }
        return false;
      case SDL_KEYDOWN: {
        const SDL_Keysym& k = event.key.keysym;
        if ((k.mod & KMOD_ALT) != 0 &&
            (k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER)) {
          const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
          SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
          redraw_ = true;
          return false;
        }
        // Ctrl+Break (Ctrl+Pause): a break request, as DOS passes it on.
        if (k.scancode == SDL_SCANCODE_PAUSE && (k.mod & KMOD_CTRL) != 0) {
          sink_.Break();
          return false;
        }
        Key key;
        if (!KeyOfKeyDown(k, key)) return false;
        sink_.Type(key);
        return true;
      }
      case SDL_TEXTINPUT:
        return QueueText(sink_, event.text.text);
      default:
        return false;
    }
  }

  // Shows `screen`, unless it is what the window shows already and `force`
  // is false.
  void Draw(const Screen& screen, bool force) {
    redraw_ = false;
    if (!force && !shown_.Differs(screen)) return;
    shown_.Take(screen);
    const bool graphics = screen.Graphics();

    const int width = graphics ? ScreenWidth : TextPixelsWide;
    const int height = graphics ? ScreenHeight : TextPixelsHigh;
    // Mode 13h's 200 lines fill a 4:3 picture, as on a VGA monitor.
    const int logicalHeight = graphics ? 240 : height;
    const std::uint32_t opaque = renderer_ != nullptr ? 0xFF000000u : surfaceAlpha_;
    picture_.resize(static_cast<std::size_t>(width) * height);
    if (graphics) {
      std::uint32_t lut[256];
      for (int i = 0; i < 256; ++i) lut[i] = opaque | DacColour(screen.dac, i);
      for (int i = 0; i < FrameBytes; ++i)
        picture_[static_cast<std::size_t>(i)] = lut[screen.memory[i]];
    } else {
      RenderText(screen.memory, screen.dac, *screen.font, picture_.data());
      if (opaque != 0) {
        for (std::uint32_t& pixel : picture_) pixel |= opaque;
      }
    }
    if (renderer_ != nullptr) {
      ShowWithRenderer(width, height, logicalHeight);
    } else {
      ShowOnSurface(width, height, logicalHeight, force);
    }
  }

  // Through a streaming texture of the picture's own size, which the
  // renderer scales.
  void ShowWithRenderer(int width, int height, int logicalHeight) {
    if (texture_ == nullptr || width != textureWidth_) {
      if (texture_ != nullptr) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   width, height);
      if (texture_ == nullptr) return;
      SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
      SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
      textureWidth_ = width;
    }
    if (SDL_UpdateTexture(texture_, nullptr, picture_.data(), width * 4) != 0) return;
    SDL_RenderSetLogicalSize(renderer_, width, logicalHeight);
    SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
  }

  // Scaled straight into the window's own pixels, and only the picture sent
  // to the display server unless the window changed: the border is cleared
  // once a size.
  void ShowOnSurface(int width, int height, int logicalHeight, bool force) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;
    const bool placed = !force && surface == placedSurface_ && surface->w == placedWidth_ &&
                        surface->h == placedHeight_ && width == placedPicture_;
    if (!placed) {
      letterbox_.Place(surface->w, surface->h, width, height, width, logicalHeight);
      placedSurface_ = surface;
      placedWidth_ = surface->w;
      placedHeight_ = surface->h;
      placedPicture_ = width;
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    if (!placed) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    letterbox_.Draw(picture_.data(), surface->pixels, surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (!placed) {
      SDL_UpdateWindowSurface(window_);
    } else if (letterbox_.width > 0 && letterbox_.height > 0) {
      const SDL_Rect shown = {letterbox_.x, letterbox_.y, letterbox_.width, letterbox_.height};
      SDL_UpdateWindowSurfaceRects(window_, &shown, 1);
    }
  }

  DisplaySink& sink_;
  bool initialised_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureWidth_ = 0;
  bool redraw_ = false;
  // The window's own pixels when there is no renderer: their alpha bits, and
  // the surface and sizes the letterbox was placed for.
  std::uint32_t surfaceAlpha_ = 0;
  Letterbox letterbox_;
  SDL_Surface* placedSurface_ = nullptr;
  int placedWidth_ = 0, placedHeight_ = 0, placedPicture_ = 0;
  std::vector<std::uint32_t> picture_;
  ScreenChange shown_;  // the screen the window shows
};

// The display server named in the environment; SDL is kept to it, so that it
// does not try (and complain about) others. False when none is named and
// SDL_VIDEODRIVER does not choose one either.
bool ChooseVideoDriver() {
  const char* x = SDL_getenv("DISPLAY");
  const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
  const bool haveX = x != nullptr && *x != 0, haveWayland = wayland != nullptr && *wayland != 0;
  if (SDL_getenv("SDL_VIDEODRIVER") != nullptr) return true;
  if (!haveX && !haveWayland) return false;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, haveWayland ? (haveX ? "wayland,x11" : "wayland") : "x11");
  return true;
}

void SetHints() {
  // Break requests are the host's business (SIGINT and friends), not SDL's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // The software renderer draws straight into the window's X image rather
  // than through another (possibly CPU-drawn) OpenGL texture.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

}  // namespace

}  // namespace mirelok::host

// This file is built as a module of its own that the program loads only when
// it opens a window, so that the other displays start without SDL and the
// many libraries it brings. These are the entry points it looks up.
extern "C" __attribute__((visibility("default"))) bool MirelokWindowReachable() {
  using namespace mirelok::host;
  SetHints();
  if (!ChooseVideoDriver()) return false;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return true;
}

extern "C" __attribute__((visibility("default"))) mirelok::host::Display* MirelokOpenWindow(
    mirelok::host::DisplaySink* sink, std::string* error) {
  using namespace mirelok::host;
  SetHints();
  if (!ChooseVideoDriver()) {
    *error = "cannot open the window: no display server (DISPLAY and WAYLAND_DISPLAY are not set)";
    return nullptr;
  }
  auto display = std::make_unique<WindowDisplay>(*sink);
  if (!display->Open(*error)) return nullptr;
  return display.release();
}
