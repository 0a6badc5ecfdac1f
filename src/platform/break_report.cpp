// How far a crypt got when a break stopped it. The screen shows a countdown
// that may lag a block behind, and running the same command again would
// turn every block over once more: the user is told which bytes are crypted
// and how to mend the file. What is named written back is what the disk
// took whole and, flushed here, holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "platform/code_page.h"
#include "platform/file_layer.h"

namespace mirelok {
namespace files {
namespace {

// The host path of an open file, quoted for a shell where it needs it; the
// name from the command line when the kernel does not say.
void PathOf(const OpenFile& f, char* out, std::size_t size) {
  char link[32], path[PathBytes];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", f.fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n > 0 && path[0] == '/') {
    path[n] = '\0';
  } else if (!host::DosToHost(ArgumentText(1).View(), path, sizeof path)) {
    path[0] = '\0';
  }
  bool plain = path[0] != '\0';
  for (const char* p = path; *p != '\0' && plain; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c >= 0x80;
  }
  std::size_t used = 0;
  auto put = [&](char c) {
    if (used + 1 < size) out[used++] = c;
  };
  if (!plain) put('\'');
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\'' && !plain) {
      for (char c : {'\'', '\\', '\'', '\''}) put(c);
    } else {
      put(*p);
    }
  }
  if (!plain) put('\'');
  out[used] = '\0';
}

}  // namespace
}  // namespace files

namespace host {

void ReportBreak() {
  using namespace files;
  if (host::ThePc().report.finalMessageReported) return;  // the final message said it all
  // The crypt's two handles on the data file; after they are closed, the
  // one that wrote until it is.
  int handles = 0;
  OpenFile* data = nullptr;
  for (int i = 0; i < MaxOpenFiles; ++i) {
    if (!SlotUsed[i] || !Files[i].dataFile) continue;
    ++handles;
    if (data == nullptr || Files[i].writtenEnd > data->writtenEnd) data = &Files[i];
  }
  if (data == nullptr || (handles < 2 && data->writtenEnd == 0)) return;
  // Bytes [0, n) crypted, [n, k) not known, [k, m) as they were. A write
  // that failed, and every byte written and not yet found on the disk by a
  // flush when the disk now fails one, are not known.
  std::uint64_t n = data->wholeEnd, k = data->writtenEnd;
  const bool flushed = CollectFlush(*data) == 0 &&
                       (data->writtenEnd == 0 || fsync(data->fd) == 0 || errno == EINVAL);
  if (data->failed || !flushed) {
    if (data->coveredTo > data->coveredFrom) n = std::min(n, data->coveredFrom);
    if (data->newerTo > data->newerFrom) n = std::min(n, data->newerFrom);
    if (!flushed) n = 0;
  }
  struct stat st;
  const std::uint64_t m = data->image >= 0            ? ImageFileSize(*data)
                          : fstat(data->fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size)
                                                      : k;
  n = std::min(n, m);
  k = std::min(std::max(k, n), m);
  char line[300];
  files::FormatCryptRange(line, sizeof line, "break:", n, k, m);
  Warn("%s", line);
  if (k == 0 || n == m) return;  // all of it crypted, nothing to mend
  if (data->image >= 0) {
    // The recovery tool mends a file it is given, not one inside an image.
    char name[3 * 255 + 1];
    if (!DosToHost(ArgumentText(1).View(), name, sizeof name)) name[0] = '\0';
    Warn(
        "the same command again would turn every block over once more; to mend the file, "
        "copy %s out of the disk image %s (mcopy) and give the copy to mirelok1-recover "
        "--restore=COPY",
        name, ImageDrives[ImageFiles[data->image].drive].path);
    return;
  }
  char path[2 * PathBytes + 3];
  PathOf(*data, path, sizeof path);
  Warn(
      "the same command again would turn every block over once more; to mend the file, "
      "mirelok1-recover --restore=COPY %s writes it restored to the new file COPY",
      path);
}

}  // namespace host
}  // namespace mirelok
