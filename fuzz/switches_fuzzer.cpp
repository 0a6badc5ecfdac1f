// The switch parser on any command line: the input's lines are the DOS
// arguments, and the switches are looked up by the program's own names and
// by names taken from the input itself.
#include <algorithm>

#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "switches/switches.h"

using namespace mirelok;

namespace {

ShortString Lowered(ShortString s) {
  for (int i = 0; i < s.len; ++i) {
    if (s.ch[i] >= 'A' && s.ch[i] <= 'Z') s.ch[i] = static_cast<char>(s.ch[i] + 32);
  }
  return s;
}

void Probe(const ShortString& name) {
  const bool present = SwitchPresent(name);
  const ShortString value = SwitchValue(name);
  fuzz::Check(value.len == 0 || present, "a value for a switch that is not present", name.View());
  // Names are compared without regard to case.
  fuzz::Check(SwitchPresent(Lowered(name)) == present, "case changes presence", name.View());
  fuzz::Check(SwitchValue(Lowered(name)).View() == value.View(), "case changes the value",
              name.View());
  if (value.len == 0) return;
  // The value is the rest of one argument as typed, after "/NAME:".
  bool found = false;
  for (int i = 1; i <= ArgumentCount() && !found; ++i) {
    const ShortString typed = ArgumentText(i);
    found = typed.len == name.len + 2 + value.len && typed.View().ends_with(value.View());
  }
  fuzz::Check(found, "a value that no argument ends with", value.View());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  host::Host& h = host::TheHost();
  h.options.dosArguments = fuzz::Lines(text);

  for (std::string_view name : {"PASSWORD", "CREATEKEY", "KEY", "WIPEKEY", "?", ""}) {
    Probe(ShortString::From(name));
  }
  // The input's own first bytes as a name: whole, and as "/NAME:..." would name it.
  std::string_view first = h.options.dosArguments.front();
  Probe(ShortString::From(first));
  if (first.starts_with('/')) first.remove_prefix(1);
  first = first.substr(0, std::min(first.find(':'), first.size()));
  Probe(ShortString::From(first));
  return 0;
}
