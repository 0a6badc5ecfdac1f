// The write-behind of long writes and what the disk did with them: the disk
// is asked to start writing what a handle wrote as the run goes on, and a
// file rewritten in place is flushed behind the program, so that a disk
// that fails under a run stops it with the bytes it may have lost known.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/file_layer.h"

#if __has_include(<linux/aio_abi.h>)
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#endif

namespace mirelok {
#pragma GCC visibility push(hidden)
namespace files {
namespace {

// The bytes written between the end of one flush behind the program and
// the start of the next, and past the start of one before the program
// waits for it: half of what the file has had written, from 16 MiB up to
// 256 MiB. What a failing disk leaves unknown is at most about three
// steps (the writes before the flush that fails began, back to the start
// of the one before, and those while it ran). Each flush has the disk
// write out its cache, so they are few (one every 16 MiB made a crypt a
// fifth slower).
std::uint64_t FlushStep(const OpenFile& f) {
  return std::clamp<std::uint64_t>(f.writtenTotal / 2, 16u << 20, 256u << 20);
}

// --- The flush behind the program -------------------------------------------
// The kernel's asynchronous fdatasync (Linux AIO), one at a time for the
// process: it runs while the program goes on, and its outcome says whether
// the disk, its cache included, holds what the file had before it began.

#if __has_include(<linux/aio_abi.h>) && defined(SYS_io_submit)

aio_context_t Context = 0;
bool Unavailable = false;  // the kernel refused a context: no flush runs behind
iocb Request;
int FlushFd = -1;  // the descriptor of the flush running, -1 for none

// Starts the flush of `fd`; false when none was started (one runs already,
// or the kernel cannot run one).
bool StartFlush(int fd) {
  if (FlushFd >= 0 || Unavailable) return false;
  if (Context == 0 && syscall(SYS_io_setup, 1, &Context) != 0) {
    Context = 0;
    Unavailable = true;
    return false;
  }
  Request = {};
  Request.aio_fildes = static_cast<std::uint32_t>(fd);
  Request.aio_lio_opcode = IOCB_CMD_FDSYNC;
  iocb* list[1] = {&Request};
  if (syscall(SYS_io_submit, Context, 1, list) != 1) return false;
  FlushFd = fd;
  return true;
}

// Collects the flush of `fd`, waiting for it when `wait`: true when it has
// ended, with `error` 0 or the errno of its failure; false while it runs or
// when none of `fd` runs.
bool FlushEnded(int fd, bool wait, int& error) {
  if (FlushFd < 0 || FlushFd != fd) return false;
  io_event event = {};
  timespec now = {0, 0};
  long n;
  do {
    n = syscall(SYS_io_getevents, Context, wait ? 1 : 0, 1, &event, wait ? nullptr : &now);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return false;
  // A request the kernel no longer knows: nothing is known of its outcome.
  error = n != 1 ? EIO : event.res < 0 ? static_cast<int>(-event.res) : 0;
  FlushFd = -1;
  return true;
}

bool FlushRunning(int fd) {
  return FlushFd >= 0 && FlushFd == fd;
}

#else

// No flush runs behind the program: the flush at the close tells it all.
bool StartFlush(int) {
  return false;
}
bool FlushEnded(int, bool, int&) {
  return false;
}
bool FlushRunning(int) {
  return false;
}

#endif

// [from, to) grown to take in [a, b); an empty range takes nothing.
void Cover(std::uint64_t& from, std::uint64_t& to, std::uint64_t a, std::uint64_t b) {
  if (b <= a) return;
  if (to <= from) {
    from = a;
    to = b;
    return;
  }
  from = std::min(from, a);
  to = std::max(to, b);
}

}  // namespace

void StartWriteBehind(OpenFile& f, std::uint64_t step, bool checked) {
  f.unsentFrom = f.unsentTo = 0;
  f.writeBehind = step;
  f.checked = checked;
  f.coveredFrom = f.coveredTo = f.newerFrom = f.newerTo = 0;
  f.sinceFlush = f.writtenTotal = 0;
}

// Every few MiB written, the disk is asked to start writing them out, so a
// long crypt streams to the disk as it goes instead of all at the flush at
// its end. A file rewritten in place is also flushed behind the program,
// one flush after another: each that ends well proves that the disk holds
// what was written before it began, and one that fails (a USB stick pulled,
// a thin-provisioned disk out of room, a disk cache that took the bytes and
// lost them) fails the write, with the bytes that may not be on the disk
// known. The flush at the close waits for the rest.
void NoteWritten(FileHandle& handle, OpenFile& f, std::uint64_t from, std::uint64_t to) {
  Cover(f.unsentFrom, f.unsentTo, from, to);
  Cover(f.newerFrom, f.newerTo, from, to);
  f.sinceFlush += to - from;
  f.writtenTotal += to - from;
  if (f.unsentTo - f.unsentFrom < f.writeBehind) return;
  // Only a hint: the flushes report what the disk did with it.
  sync_file_range(f.fd, static_cast<off_t>(f.unsentFrom),
                  static_cast<off_t>(f.unsentTo - f.unsentFrom), SYNC_FILE_RANGE_WRITE);
  f.unsentFrom = f.unsentTo = 0;
  if (!f.checked) return;
  int error = 0;
  if (FlushEnded(f.fd, f.sinceFlush >= FlushStep(f), error) && error == 0) {
    f.coveredFrom = f.coveredTo = 0;
    f.sinceFlush = 0;
  }
  if (error != 0) {
    LoseUnchecked(handle, f);
    Fail(StatusFromErrno(error, Transfer::Write));
    return;
  }
  if (!FlushRunning(f.fd) && f.sinceFlush >= FlushStep(f) && StartFlush(f.fd)) {
    f.coveredFrom = f.newerFrom;
    f.coveredTo = f.newerTo;
    f.newerFrom = f.newerTo = 0;
    f.sinceFlush = 0;
  }
}

int CollectFlush(OpenFile& f) {
  int error = 0;
  FlushEnded(f.fd, true, error);
  return error;
}

void LoseUnchecked(FileHandle& handle, OpenFile& f) {
  Cover(handle.lostFrom, handle.lostTo, f.coveredFrom, f.coveredTo);
  Cover(handle.lostFrom, handle.lostTo, f.newerFrom, f.newerTo);
  f.failed = true;
}

}  // namespace files
#pragma GCC visibility pop
}  // namespace mirelok
