#include "switches/switches.h"

#include "platform/dos.h"

namespace mirelok {
namespace {

// The pattern SwitchChar + name (+ ValueChar), cut at 255 characters.
ShortString Pattern(const ShortString& name, bool withValue) {
  ShortString pattern;
  AppendChar(pattern, SwitchChar);
  for (int i = 0; i < name.len; ++i) AppendChar(pattern, name.ch[i]);
  if (withValue) AppendChar(pattern, ValueChar);
  return pattern;
}

bool BeginsWith(const ShortString& text, const ShortString& pattern) {
  return text.View().starts_with(pattern.View());
}

// The argument and the name as they are compared: both upper-cased unless
// switches are case sensitive.
void Normalise(ShortString& argument, ShortString& name) {
  if (!CaseSensitiveSwitches) {
    UpcaseInPlace(argument);
    UpcaseInPlace(name);
  }
}

}  // namespace

bool ArgumentIsSwitch(int i, ShortString name) {
  ShortString argument = ArgumentText(i);
  Normalise(argument, name);
  return BeginsWith(argument, Pattern(name, false));
}

bool ArgumentGivesValue(int i, ShortString name) {
  ShortString argument = ArgumentText(i);
  Normalise(argument, name);
  return BeginsWith(argument, Pattern(name, false)) && BeginsWith(argument, Pattern(name, true));
}

bool SwitchPresent(ShortString name) {
  bool result = false;
  const int count = ArgumentCount();
  for (int i = 1; i <= count; ++i) {
    if (ArgumentIsSwitch(i, name)) result = true;
  }
  return result;
}

ShortString SwitchValue(ShortString name) {
  ShortString result;
  if (!SwitchPresent(name)) return result;
  const int count = ArgumentCount();
  bool taken = false;
  for (int i = 1; i <= count && !taken; ++i) {
    if (ArgumentGivesValue(i, name)) {
      const ShortString typed = ArgumentText(i);
      const int start = name.len + 2;  // 0-based index of the first value character
      if (typed.len > start) result = ShortString::From(typed.View().substr(start));
      taken = true;
    }
  }
  return result;
}

}  // namespace mirelok
