// The headless display: nothing is shown, time is virtual, and keys come from
// --keys or from standard input. When no key is left, every key wait is
// answered with Enter, so a batch run never waits on a key source that has
// ended; an open standard input is waited for, as a keyboard is.
#include <unistd.h>

#include <cerrno>

#include "host/backends.h"
#include "platform/host.h"

namespace mirelok::host {
namespace {

class HeadlessDisplay final : public Display {
 public:
  explicit HeadlessDisplay(bool fromStdin) : fromStdin_(fromStdin) {}
  bool RealTime() const override { return false; }
  void Present() override {}
  void Restore() override {}
  void Wait(std::uint64_t) override {
    Options& o = TheHost().options;
    if (next_ < o.keys.size()) {
      PushKey(o.keys[next_++]);
      return;
    }
    if (fromStdin_) {
      unsigned char c;
      ssize_t n;
      do {
        n = read(0, &c, 1);
      } while (n < 0 && errno == EINTR && !BreakRequested);
      if (n == 1) {
        // A line feed is Enter; a carriage return before it is dropped.
        if (c == '\r') {
          sawReturn_ = true;
          PushKey({13, 0});
          return;
        }
        if (c == '\n' && sawReturn_) {
          sawReturn_ = false;
          return;
        }
        sawReturn_ = false;
        PushKey({static_cast<std::uint8_t>(c == '\n' ? 13 : c), 0});
        return;
      }
      if (n < 0 && BreakRequested) return;
      fromStdin_ = false;
    }
    PushKey({13, 0});
  }

 private:
  bool fromStdin_;
  bool sawReturn_ = false;
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<Display> MakeHeadlessDisplay(bool keysFromStdin) {
  return std::make_unique<HeadlessDisplay>(keysFromStdin);
}

}  // namespace mirelok::host
