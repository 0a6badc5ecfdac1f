// The browser display: the adapter drawn on the page's canvas, keys from the
// page's keyboard events, and the program's waits (key, retrace) turned into
// sleeps that give the browser its event loop back (Asyncify), so that
// nothing spins. The clock is performance.now(), the clock that the page's
// animation frames run on.
#include "web/web_display.h"

#include <emscripten.h>

#include <cstring>
#include <vector>

#include "display/render.h"
#include "platform/code_page.h"
#include "platform/display.h"

namespace mirelok::host {
namespace {

// Shows `rgba` (width x height, 4 bytes a pixel) on the canvas.
EM_JS(void, WebShow, (const std::uint8_t* rgba, int width, int height, int textMode), {
  Module.mirelokShow(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, textMode);
});

// Sleeps for `ms` milliseconds (a key wait when negative), or until a key or
// a break request arrives.
EM_ASYNC_JS(void, WebSleep, (double ms), { await Module.mirelokSleep(ms); });

// Gives the browser one turn of its event loop, so that it draws and takes
// keys during a run at full speed.
EM_ASYNC_JS(void, WebYield, (), { await Module.mirelokYield(); });

// The next key from the page: -1 when none is left, -2 for a break request,
// 0x40000000 | code point for a typed character, else char | scan << 8.
EM_JS(int, WebNextKey, (), { return Module.mirelokNextKey(); });

// The run's final message, for the page to say beside the screen.
EM_JS(void, WebFinalMessage, (const char* text, int size), {
  Module.mirelokMessage(String.fromCharCode.apply(null, HEAPU8.subarray(text, text + size)));
});

constexpr int CharacterFlag = 0x40000000;

class WebDisplay final : public Display {
 public:
  explicit WebDisplay(DisplaySink& sink) : sink_(sink) {}
  bool RealTime() const override { return true; }

  void Present(const Screen& screen) override {
    Draw(screen);
    // A run that does not sleep (a crypt at full speed) lets the browser in
    // once a frame, so that it shows the frame and takes keys.
    if (MonotonicNs() - lastInBrowser_ >= FrameNs) {
      WebYield();
      lastInBrowser_ = MonotonicNs();
      TakeKeys();
    }
  }

  void Wait(const Screen&, std::uint64_t deadline) override {
    if (TakeKeys() && deadline == 0) return;
    if (sink_.BreakPending()) return;
    double ms = -1;
    if (deadline != 0) {
      const std::uint64_t now = MonotonicNs();
      if (now >= deadline) return;
      ms = static_cast<double>(deadline - now) / 1e6;
    }
    WebSleep(ms);
    lastInBrowser_ = MonotonicNs();
    TakeKeys();
  }

  void Restore() override {}

  void ShowFinalMessage(FinalMessage, const char* text, std::size_t size) override {
    WebFinalMessage(text, static_cast<int>(size));
  }

 private:
  // Moves the page's keys into the BIOS queue; true when one was queued.
  bool TakeKeys() {
    bool queued = false;
    for (int k = WebNextKey(); k != -1; k = WebNextKey()) {
      if (k == -2) {
        sink_.Break();
      } else if (k & CharacterFlag) {
        if (const std::uint8_t ch = UnicodeToCp437(static_cast<char32_t>(k & 0x1FFFFF))) {
          sink_.Type({ch, 0});
          queued = true;
        }
      } else {
        sink_.Type({static_cast<std::uint8_t>(k & 0xFF), static_cast<std::uint8_t>(k >> 8)});
        queued = true;
      }
    }
    return queued;
  }

  void Draw(const Screen& screen) {
    if (screen.Graphics()) {
      std::uint32_t lut[256];
      for (int i = 0; i < 256; ++i) lut[i] = Rgba(DacColour(screen.dac, i));
      for (int i = 0; i < FrameBytes; ++i) rgba_[i] = lut[screen.memory[i]];
      WebShow(reinterpret_cast<const std::uint8_t*>(rgba_.data()), ScreenWidth, ScreenHeight, 0);
    } else {
      RenderText(screen.memory, screen.dac, *screen.font, text_.data());
      for (std::size_t i = 0; i < text_.size(); ++i) rgba_[i] = Rgba(text_[i]);
      WebShow(reinterpret_cast<const std::uint8_t*>(rgba_.data()), TextPixelsWide, TextPixelsHigh,
              1);
    }
  }

  // 0x00RRGGBB as the bytes R, G, B, 255 of a canvas pixel.
  static std::uint32_t Rgba(std::uint32_t rgb) {
    return 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
  }

  DisplaySink& sink_;
  std::uint64_t lastInBrowser_ = 0;
  std::vector<std::uint32_t> rgba_ =
      std::vector<std::uint32_t>(static_cast<std::size_t>(TextPixelsWide) * TextPixelsHigh);
  std::vector<std::uint32_t> text_ =
      std::vector<std::uint32_t>(static_cast<std::size_t>(TextPixelsWide) * TextPixelsHigh);
};

}  // namespace

std::unique_ptr<Display> MakeWebDisplay(DisplaySink& sink) {
  return std::make_unique<WebDisplay>(sink);
}

}  // namespace mirelok::host
