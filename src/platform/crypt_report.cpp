// How far a crypt that failed got, for the line on standard error that goes
// with its final message: the screen shows only "ERROR CRYPTING FILE" over
// the countdown, and the user must know which bytes of the file are
// crypted, which are as they were, and which the disk may hold either way.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/code_page.h"
#include "platform/dos.h"
#include "platform/host.h"

namespace mirelok {

void ReportCryptStop(const FileHandle& file, std::uint64_t crypted, std::uint64_t unsureTo) {
  // Bytes [0, n) crypted, [n, k) not known, [k, m) as they were. A
  // write-back that failed leaves its bytes unknown, whatever the program
  // wrote there.
  const std::uint64_t m = file.size;
  std::uint64_t n = crypted;
  std::uint64_t k = std::max(crypted, unsureTo);
  if (file.lostTo > file.lostFrom) {
    n = std::min(n, file.lostFrom);
    k = std::max(k, file.lostTo);
  }
  // A file cut meanwhile by another program has no bytes beyond its end.
  n = std::min(n, m);
  k = std::min(k, m);
  char* out = host::TheHost().finalDetail;
  const std::size_t size = sizeof host::TheHost().finalDetail;
  if (k == 0) {
    std::snprintf(out, size, ": none of its %" PRIu64 " bytes crypted, the file as it was", m);
    return;
  }
  int used;
  if (n == 0) {
    used = std::snprintf(out, size, ": bytes 0 to %" PRIu64 " of %" PRIu64 " in an unknown state",
                         k - 1, m);
  } else if (k > n) {
    used = std::snprintf(out, size,
                         ": bytes 0 to %" PRIu64 " of %" PRIu64 " crypted, bytes %" PRIu64
                         " to %" PRIu64 " in an unknown state",
                         n - 1, m, n, k - 1);
  } else {
    used = std::snprintf(out, size, ": bytes 0 to %" PRIu64 " of %" PRIu64 " crypted", n - 1, m);
  }
  if (k < m && used > 0 && static_cast<std::size_t>(used) < size) {
    std::snprintf(out + used, size - static_cast<std::size_t>(used), ", the rest as it was");
  }
}

namespace host {

void PrintFinalLine() {
  const Host& h = TheHost();
  // Each byte as the character the screen shows for it.
  char message[3 * 255 + 1];
  std::size_t used = 0;
  for (int i = 0; i < h.finalMessage.len; ++i) {
    used +=
        EncodeUtf8(Cp437ToUnicode[static_cast<std::uint8_t>(h.finalMessage.ch[i])], message + used);
  }
  message[used] = '\0';
  Warn("%s%s", message, h.finalDetail);
}

}  // namespace host
}  // namespace mirelok
