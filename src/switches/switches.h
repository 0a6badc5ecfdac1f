// Command-line switches: "/NAME" or "/NAME:value" at the start of an argument,
// names compared without regard to the case of a to z.
#pragma once

#include "text/strings.h"

namespace mirelok {

inline constexpr char SwitchChar = '/';
inline constexpr char ValueChar = ':';
inline constexpr bool CaseSensitiveSwitches = false;

bool SwitchPresent(ShortString name);
ShortString SwitchValue(ShortString name);

// Whether argument i (from 1) is the switch `name`, with or without a value,
// and whether it is the switch with a value (the separator right after the
// name): the two tests each query above makes of every argument.
bool ArgumentIsSwitch(int i, ShortString name);
bool ArgumentGivesValue(int i, ShortString name);

inline bool SwitchPresent(std::string_view name) {
  return SwitchPresent(ShortString::From(name));
}
inline ShortString SwitchValue(std::string_view name) {
  return SwitchValue(ShortString::From(name));
}
inline bool ArgumentIsSwitch(int i, std::string_view name) {
  return ArgumentIsSwitch(i, ShortString::From(name));
}
inline bool ArgumentGivesValue(int i, std::string_view name) {
  return ArgumentGivesValue(i, ShortString::From(name));
}

}  // namespace mirelok
