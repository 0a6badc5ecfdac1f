// How far a crypt that failed got, for the line on standard error that goes
// with its final message: the screen shows only "ERROR CRYPTING FILE" over
// the countdown, and the user must know which bytes of the file are
// crypted, which are as they were, and which the disk may hold either way.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/code_page.h"
#include "platform/dos.h"
#include "platform/file_layer.h"
#include "platform/host.h"

namespace mirelok {
namespace {

// What another program did to the files meanwhile, after the ranges.
void AddMeddling(char* out, std::size_t size, int used, const FileHandle& file) {
  const files::Meddling& meddled = files::Meddled;
  auto add = [&](const char* format, auto... values) {
    if (used > 0 && static_cast<std::size_t>(used) < size) {
      used += std::snprintf(out + used, size - static_cast<std::size_t>(used), format, values...);
    }
  };
  if (meddled.cut) {
    add("; another program cut the file from %" PRIu64 " to %" PRIu64 " bytes during the run",
        meddled.cutFrom, std::min(file.size, meddled.cutTo));
    // A block the run wrote back past the cut, after a hole.
    if (file.size > meddled.cutTo) {
      add(", and bytes %" PRIu64 " to %" PRIu64 " are not its own", meddled.cutTo, file.size - 1);
    }
  }
  if (meddled.changed) add("%s", "; another program changed the key file during the run");
}

}  // namespace

int files::FormatCryptRange(char* out, std::size_t size, const char* lead, std::uint64_t n,
                            std::uint64_t k, std::uint64_t m) {
  if (k == 0) {
    return std::snprintf(out, size, "%s none of its %" PRIu64 " bytes crypted, the file as it was",
                         lead, m);
  }
  int used;
  if (n == 0) {
    used = std::snprintf(out, size, "%s bytes 0 to %" PRIu64 " of %" PRIu64 " in an unknown state",
                         lead, k - 1, m);
  } else if (k > n) {
    used = std::snprintf(out, size,
                         "%s bytes 0 to %" PRIu64 " of %" PRIu64 " crypted, bytes %" PRIu64
                         " to %" PRIu64 " in an unknown state",
                         lead, n - 1, m, n, k - 1);
  } else {
    used = std::snprintf(out, size, "%s bytes 0 to %" PRIu64 " of %" PRIu64 " crypted", lead, n - 1,
                         m);
  }
  if (k < m && used > 0 && static_cast<std::size_t>(used) < size) {
    used +=
        std::snprintf(out + used, size - static_cast<std::size_t>(used), ", the rest as it was");
  }
  return used;
}

void ReportCryptStop(const FileHandle& file, std::uint64_t crypted, std::uint64_t unsureTo) {
  // Bytes [0, n) crypted, [n, k) not known, [k, m) as they were. A
  // write-back that failed leaves its bytes unknown, whatever the program
  // wrote there.
  const files::Meddling& meddled = files::Meddled;
  // A file cut by another program holds its own bytes only up to the cut.
  const std::uint64_t m = meddled.cut ? std::min(file.size, meddled.cutTo) : file.size;
  std::uint64_t n = crypted;
  std::uint64_t k = std::max(crypted, unsureTo);
  if (file.lostTo > file.lostFrom) {
    n = std::min(n, file.lostFrom);
    k = std::max(k, file.lostTo);
  }
  // A key rewritten by another program: what was crypted since it was last
  // found as it was may be crypted with its new bytes.
  if (meddled.changed) n = std::min(n, meddled.steadyWritten);
  n = std::min(n, m);
  k = std::min(k, m);
  char* out = host::ThePc().report.finalDetail;
  const std::size_t size = sizeof host::ThePc().report.finalDetail;
  const int used = files::FormatCryptRange(out, size, ":", n, k, m);
  AddMeddling(out, size, used, file);
}

namespace host {

void PrintFinalLine() {
  const Pc& pc = ThePc();
  // Each byte as the character the screen shows for it.
  char message[3 * 255 + 1];
  std::size_t used = 0;
  for (int i = 0; i < pc.report.finalMessage.len; ++i) {
    used += EncodeUtf8(Cp437ToUnicode[static_cast<std::uint8_t>(pc.report.finalMessage.ch[i])],
                       message + used);
  }
  message[used] = '\0';
  Warn("%s%s", message, pc.report.finalDetail);
}

}  // namespace host
}  // namespace mirelok
