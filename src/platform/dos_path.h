// A DOS path after its drive letter, taken part by part as the folder
// drives and the image drives both resolve it. Header-only: the disk-image
// module, which has no symbol of the program, reads paths this way too.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/pc.h"
#include "text/strings.h"

namespace mirelok::files {

// A DOS name as C text, cut at its first NUL as DOS reads it.
inline void NameText(const ShortString& name, char (&out)[256]) {
  int length = 0;
  while (length < name.len && name.ch[length] != '\0') {
    out[length] = name.ch[length];
    ++length;
  }
  out[length] = '\0';
}

// The drive of a DOS name, 0 for A: (C: when it names none), with `rest`
// set to what follows the drive; -1 for a character that names no drive.
inline int DriveOfName(const char* name, const char*& rest) {
  rest = name;
  if (name[0] == '\0' || name[1] != ':') return 'C' - 'A';
  char letter = name[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return -1;
  rest = name + 2;
  return letter - 'A';
}

// Where the parts begin: every drive's current folder is its root.
inline const char* PathStart(const char* rest) {
  return *rest == '\\' ? rest + 1 : rest;
}

// The next part of `rest` into `part`, `rest` moved past it and `last`
// telling whether it was the last. 0, or the status of a part that DOS
// never takes, the last part's "file not found" and a folder's "path not
// found": an empty one, one with a wildcard, or with the host's "/" (taken
// as it is, "../" would step out of the drive's folder).
inline std::uint16_t NextPathPart(const char*& rest, char (&part)[256], bool& last) {
  const char* end = std::strchr(rest, '\\');
  const std::size_t length = end ? static_cast<std::size_t>(end - rest) : std::strlen(rest);
  last = end == nullptr || end[1] == '\0';
  if (length >= sizeof part) return last ? StatusFileNotFound : StatusPathNotFound;
  std::memcpy(part, rest, length);
  part[length] = '\0';
  rest = end ? end + 1 : rest + length;
  if (length == 0 || std::strpbrk(part, "*?/") != nullptr) {
    return last ? StatusFileNotFound : StatusPathNotFound;
  }
  return 0;
}

}  // namespace mirelok::files
