// The write-behind of long writes: the disk is asked to start writing
// what a handle wrote as the run goes on.
#include <fcntl.h>

#include <algorithm>

#include "platform/file_layer.h"

namespace mirelok {
namespace files __attribute__((visibility("hidden"))) {

  // Every few MiB written, the disk is asked to start writing them out. A long
  // crypt then streams to the disk as it goes instead of all at the flush at
  // its end, which still waits for every byte and reports every failure.
  void NoteWritten(OpenFile & f, std::uint64_t from, std::uint64_t to) {
    if (f.unsentTo <= f.unsentFrom) {
      f.unsentFrom = from;
      f.unsentTo = to;
    } else {
      f.unsentFrom = std::min(f.unsentFrom, from);
      f.unsentTo = std::max(f.unsentTo, to);
    }
    if (f.unsentTo - f.unsentFrom < f.writeBehind) return;
    // Only a hint: a failure here comes back at the flush.
    sync_file_range(f.fd, static_cast<off_t>(f.unsentFrom),
                    static_cast<off_t>(f.unsentTo - f.unsentFrom), SYNC_FILE_RANGE_WRITE);
    f.unsentFrom = f.unsentTo = 0;
  }

}  // namespace )
}  // namespace mirelok
