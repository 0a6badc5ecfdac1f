// The write-behind of long writes and what the disk did with them: the disk
// is asked to start writing what a handle wrote as the run goes on, and a
// file rewritten in place is flushed behind the program, so that a disk
// that fails under a run stops it with the bytes it may have lost known.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/file_layer.h"

namespace mirelok {
namespace files {
namespace {

// The bytes written between the end of one flush behind the program and
// the start of the next, and past the start of one before the program
// waits for it: half of what the file has had written, from 32 MiB up to
// 256 MiB. What a failing disk leaves unknown is at most about three
// steps (the writes before the flush that fails began, back to the start
// of the one before, and those while it ran). Each flush has the disk
// write out its cache, so they are few (one every 16 MiB made a crypt a
// fifth slower), and a file of less than 32 MiB has only the flush at
// its close.
std::uint64_t FlushStep(const OpenFile& f) {
  return std::clamp<std::uint64_t>(f.writtenTotal / 2, 32u << 20, 256u << 20);
}

// --- The flush behind the program -------------------------------------------
// One thread of the program's own, started at the first flush and left
// waiting between flushes, runs fdatasync on the descriptor it is given:
// the flush runs while the program goes on, and its outcome says whether
// the disk, its cache included, holds what the file had before it began.
// (The kernel's asynchronous fdatasync would do the same, but tearing down
// its context makes the process's exit wait some 60 ms.) One flush runs at
// a time; every file is closed, and its flush collected, before the
// process ends, so the thread is idle when it does.

#if defined(__linux__) && !defined(__EMSCRIPTEN__)

// What the thread is doing: Idle (no flush asked), Asked (a flush of
// FlushFd asked or running) or Ended (done, its errno in FlushError).
enum Phase : int { Idle, Asked, Ended };
std::atomic<int> FlushPhase = Idle;
int FlushError = 0;
bool Started = false;
bool Unavailable = false;  // no thread could be started: no flush runs behind
int FlushFd = -1;          // the descriptor of the flush asked, -1 for none

void* Flusher(void*) {
  for (;;) {
    int phase;
    while ((phase = FlushPhase.load(std::memory_order_acquire)) != Asked) FlushPhase.wait(phase);
    int result;
    do {
      result = fdatasync(FlushFd);
    } while (result != 0 && errno == EINTR);
    FlushError = result == 0 ? 0 : errno;
    FlushPhase.store(Ended, std::memory_order_release);
    FlushPhase.notify_all();
  }
  return nullptr;
}

// The thread, started once, with every signal blocked in it so that the
// program's own handlers run on its main thread alone.
bool StartFlusher() {
  if (Started || Unavailable) return Started;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  Started = pthread_create(&thread, nullptr, Flusher, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (Started) pthread_detach(thread);
  Unavailable = !Started;
  return Started;
}

// Starts the flush of `fd`; false when none was started (one runs already,
// or no thread can run one).
bool StartFlush(int fd) {
  if (FlushFd >= 0 || !StartFlusher()) return false;
  FlushFd = fd;
  FlushPhase.store(Asked, std::memory_order_release);
  FlushPhase.notify_all();
  return true;
}

// Collects the flush of `fd`, waiting for it when `wait`: true when it has
// ended, with `error` 0 or the errno of its failure; false while it runs or
// when none of `fd` runs.
bool FlushEnded(int fd, bool wait, int& error) {
  if (FlushFd < 0 || FlushFd != fd) return false;
  if (!wait && FlushPhase.load(std::memory_order_acquire) == Asked) return false;
  FlushPhase.wait(Asked, std::memory_order_acquire);
  error = FlushError;
  FlushPhase.store(Idle, std::memory_order_relaxed);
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
// A file system in memory alone has nothing to write out and no disk to
// fail: its files are left out of all this.
void NoteWritten(FileHandle& handle, OpenFile& f, std::uint64_t from, std::uint64_t to) {
  // A file of an image drive is flushed with its image when closed.
  if (f.memoryOnly || f.image >= 0) return;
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
}  // namespace mirelok
