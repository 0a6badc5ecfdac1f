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

inline bool SwitchPresent(std::string_view name) {
  return SwitchPresent(ShortString::From(name));
}
inline ShortString SwitchValue(std::string_view name) {
  return SwitchValue(ShortString::From(name));
}

}  // namespace mirelok
