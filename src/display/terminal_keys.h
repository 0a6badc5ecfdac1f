// Turning the bytes a terminal sends into BIOS keys: the escape sequences of
// xterm, tmux, screen, the linux console and rxvt, UTF-8 text mapped to code
// page 437, and the control keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/options.h"

namespace mirelok::host {

class TerminalKeyParser {
 public:
  // How long a lone Escape waits for the rest of a sequence.
  static constexpr std::uint64_t EscapeTimeoutNs = 50'000'000;

  // Takes bytes as they were read at time `now`; complete keys are appended
  // to `keys`. An unfinished sequence is kept for the next call.
  void Feed(const std::uint8_t* data, std::size_t size, std::uint64_t now, std::vector<Key>& keys);
  // True while the bytes of an unfinished sequence are held back.
  bool Pending() const { return size_ > 0; }
  // When the held-back bytes are given up on (valid while Pending()).
  std::uint64_t Deadline() const { return since_ + EscapeTimeoutNs; }
  // Gives up on an unfinished sequence: a lone Escape becomes the Escape
  // key, and any bytes after it are taken as typed.
  void Flush(std::vector<Key>& keys);

 private:
  enum class Result { Key, Ignored, Incomplete };
  // Parses one key at the start of buf_; `used` is how many bytes it took.
  Result ParseOne(std::size_t& used, Key& key) const;
  Result ParseEscape(std::size_t& used, Key& key) const;

  std::uint8_t buf_[64] = {};
  std::size_t size_ = 0;
  std::uint64_t since_ = 0;
};

}  // namespace mirelok::host
