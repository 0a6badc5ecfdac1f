// The --keys notation on any text.
#include "fuzz_support.h"
#include "host/host_options.h"
#include "platform/code_page.h"

using namespace mirelok;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  std::vector<host::Key> keys;
  std::string error;
  const bool ok = host::ParseKeys(text, keys, error);
  fuzz::Check(ok == error.empty(), "a result that disagrees with the message", error);
  // Every notation takes at least one character of the text per key.
  fuzz::Check(keys.size() <= text.size(), "more keys than characters");
  for (const host::Key& k : keys) {
    fuzz::Check(k.ch == 0 || k.scan == 0, "a key with both a character and a scan code");
  }
  if (!ok) return 0;
  // Text without escapes or braces is typed as the command line takes it:
  // each UTF-8 character with a code page 437 byte as that byte, the rest as
  // it is.
  if (text.find_first_of("\\{") == std::string_view::npos) {
    const std::string dos = host::HostToDos(text);
    fuzz::Check(keys.size() == dos.size(), "plain text changed length");
    for (std::size_t i = 0; i < keys.size() && i < dos.size(); ++i) {
      fuzz::Check(keys[i].ch == static_cast<std::uint8_t>(dos[i]) && keys[i].scan == 0,
                  "plain text changed");
    }
  }
  return 0;
}
