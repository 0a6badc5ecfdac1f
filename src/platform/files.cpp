// The DOS file handles: reads, writes, sizes and closes, each failure stored
// as a status code for the program to take when it chooses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_layer.h"

namespace mirelok {
namespace files {

std::uint16_t StatusFromErrno(int error, Transfer transfer) {
  switch (error) {
    case ENOENT:
      return StatusFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return StatusPathNotFound;
    case EMFILE:
    case ENFILE:
      return StatusNoHandleLeft;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
      return StatusAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return StatusDiskFull;
    case EROFS:
      return StatusWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return StatusDriveNotReady;
    default:
      if (transfer == Transfer::Read) return StatusReadFault;
      if (transfer == Transfer::Write) return StatusWriteFault;
      return StatusGeneralFailure;
  }
}

void Fail(std::uint16_t status) {
  PendingFileStatus = status;
}

// The size and link count of an open file, and with `changed` its change
// time. Nothing else of a file the run writes: asking for its time stamps
// as well would make the kernel note that they were read, and every later
// write would then stamp the file anew. A file held shared the run does not
// write. 0 links: taken from its folder (on Linux its reads and writes still
// succeed).
bool QuerySize(int fd, std::uint64_t& size, std::uint32_t& links, Stamp* changed) {
#ifdef STATX_SIZE
  struct statx sx;
  const unsigned mask = STATX_SIZE | STATX_NLINK | (changed != nullptr ? STATX_CTIME : 0u);
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, mask, &sx) != 0) return false;
  size = sx.stx_size;
  links = sx.stx_nlink;
  if (changed != nullptr) *changed = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
#else
  // A C library without statx (the browser build's), on a file system that
  // keeps no time stamps worth saving.
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  links = static_cast<std::uint32_t>(st.st_nlink);
  if (changed != nullptr) {
    *changed = {st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
  }
#endif
  return true;
}

// QuerySize of an open file. A file of an image drive has the size its
// handles see, and the image's link count (0 once the image is taken from
// its folder); the image's change time is no sign of meddling, since every
// write to the image's other files changes it too.
bool QueryOpenSize(const OpenFile& f, std::uint64_t& size, std::uint32_t& links, Stamp* changed) {
  if (!QuerySize(f.fd, size, links, changed)) return false;
  if (f.image >= 0) {
    size = ImageFileSize(f);
    if (changed != nullptr) *changed = {};
  }
  return true;
}

// Where a file that another program cut now ends, `size` bytes long: the
// run may have written a block back past the cut since, which leaves a hole
// from the cut to that block. A hole before the end of the run's writes is
// one (the run wrote every block before there), and the bytes of the file
// system block before it are the cut one's up to its last byte that is not
// zero.
std::uint64_t CutPoint(const OpenFile& f, std::uint64_t size) {
#ifndef SEEK_HOLE
  // The browser build's C library seeks no holes: its drive, memory, has none.
  (void)f;
  return size;
#else
  const off_t hole = lseek(f.fd, 0, SEEK_HOLE);
  if (hole <= 0 || static_cast<std::uint64_t>(hole) >= std::min(size, f.writtenEnd)) return size;
  std::uint8_t tail[4096];
  const std::uint64_t from = static_cast<std::uint64_t>(hole) -
                             std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), sizeof tail);
  const ssize_t n =
      pread(f.fd, tail, static_cast<std::size_t>(hole) - from, static_cast<off_t>(from));
  std::uint64_t end = from;
  for (ssize_t i = 0; i < n; ++i) {
    if (tail[i] != 0) end = from + static_cast<std::uint64_t>(i) + 1;
  }
  return end;
#endif
}

// A file that has held more bytes than `size`: another program cut it (the
// run never shortens a file it has open). Stored, and the operation fails.
bool SeenCut(OpenFile& f, std::uint64_t size) {
  if (size >= f.mostSize) {
    f.mostSize = size;
    return false;
  }
  const std::uint64_t at = CutPoint(f, size);
  if (!Meddled.cut || at < Meddled.cutTo) Meddled.cutTo = at;
  if (!Meddled.cut) Meddled.cutFrom = f.mostSize;
  Meddled.cut = true;
  Fail(StatusReadFault);
  return true;
}

// A file held shared is read, never written, by the run, and no program
// that keeps to the locks writes it meanwhile: a new change time is another
// program's doing, and the bytes read since it was last found as it was may
// be new ones. A key cut short, but not below what the run has read of it,
// is a shorter key that still holds every byte read: the end test and the
// reads go on with it. Stored, and the operation fails.
bool SeenChanged(OpenFile& f, const Stamp& stamp, std::uint64_t size) {
  if (f.stampKnown && stamp != f.stamp && (size >= f.stampSize || size < f.readEnd)) {
    Meddled.changed = true;
    Fail(StatusReadFault);
    return true;
  }
  f.stampKnown = true;
  f.stamp = stamp;
  f.stampSize = size;
  // Every byte written to the other files so far was crypted with what
  // was read of this one before now.
  for (int i = 0; i < MaxOpenFiles; ++i) {
    if (SlotUsed[i]) Meddled.steadyWritten = std::max(Meddled.steadyWritten, Files[i].writtenEnd);
  }
  return false;
}

// A file in an overlay's merged folder, open for reading until now: opened
// for writing (copied up from the lower folder, if it was there) through
// the open file, not its name, which may name another file by now, for
// every handle on it. The lock moves to the new open file, the old one's
// dropped first, since the two would exclude each other.
bool OpenForWriting(OpenFile& f) {
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", f.fd);
  const int fd = open(proc, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    Fail(StatusFromErrno(errno, Transfer::None));
    return false;
  }
  struct flock unlock = {};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  fcntl(f.fd, F_OFD_SETLK, &unlock);
  if (!Lock(fd, !f.shared)) {
    close(fd);
    Lock(f.fd, false);
    Fail(StatusSharingViolation);
    return false;
  }
  const Identity before = f.id;
  struct stat st;
  const Identity after = fstat(fd, &st) == 0 ? IdentityOf(st) : before;
  for (int i = 0; i < MaxOpenFiles; ++i) {
    if (SlotUsed[i] && Files[i].deferred && Files[i].id == before) {
      dup3(fd, Files[i].fd, O_CLOEXEC);
      Files[i].deferred = false;
      Files[i].id = after;
    }
  }
  close(fd);
  RenewIdentity(before, after);
  return true;
}

// Before the first write through a handle held shared: the file is taken
// exclusively, and a file reached through a link or with other names is
// never written (its other names would change with it).
bool ReadyToWrite(OpenFile& f) {
  if (f.shared && f.linked) {
    Fail(StatusAccessDenied);
    return false;
  }
  if (f.deferred && !OpenForWriting(f)) return false;
  if (!f.shared) return true;
  if (!Lock(f.fd, true)) {
    Fail(StatusSharingViolation);
    return false;
  }
  f.shared = false;
  return true;
}

std::uint16_t TransferBytes(FileHandle& handle, void* buffer, std::uint16_t count, bool write) {
  if (!handle.open) {
    Fail(StatusNotOpen);
    return 0;
  }
  const host::FaultKind fault = InjectedFault();
  InjectIntoFile(handle, fault);
  if (fault == host::FaultKind::DeviceError) {
    Fail(write ? StatusWriteFault : StatusReadFault);
    return 0;
  }
  if (count == 0) return 0;
  OpenFile& f = Files[handle.slot];
  if (write && !ReadyToWrite(f)) return 0;
  if (write && !RoomForRewrite(f, handle.position, count)) {
    f.failed = true;
    Fail(StatusDiskFull);
    return 0;
  }
  std::uint16_t limit = count;
  if (fault == host::FaultKind::DiskFull) limit = 0;
  if (fault == host::FaultKind::ShortWrite) limit = static_cast<std::uint16_t>(count / 2);
  std::uint16_t done = 0;
  bool failed = false;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  if (write) host::FileUnsettled = 1;
  while (done < limit) {
    const ssize_t n = write ? WriteAt(f, bytes + done, limit - done, handle.position + done)
                            : ReadAt(f, bytes + done, limit - done, handle.position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(StatusFromErrno(errno, write ? Transfer::Write : Transfer::Read));
      if (!write) return 0;  // a failed read transfers nothing
      failed = true;
      break;
    }
    if (n == 0) break;
    done = static_cast<std::uint16_t>(done + n);
  }
  if (!write && done < count) {
    // Short of the size the file had while held shared: another program cut
    // it (a key that changed under the run would crypt with bytes nobody
    // has), so the read fails.
    const bool cut = f.shared && f.sizeKnown && handle.position + done < f.knownSize;
    f.sizeKnown = false;
    if (cut) {
      Fail(StatusReadFault);
      return 0;
    }
  }
  handle.position += done;
  if (!write) f.readEnd = std::max(f.readEnd, handle.position);
  if (write) {
    if (done > 0) handle.written = true;
    f.writtenEnd = std::max(f.writtenEnd, handle.position);
    // A write the disk took only in part, with no error of its own, is a full disk.
    if (done < count && !failed) Fail(StatusDiskFull);
    if (done == count && !f.failed) f.wholeEnd = std::max(f.wholeEnd, handle.position);
    if (done < count) f.failed = true;
    // Until the next write through this handle, which puts the block back,
    // the file is not consistent and a break waits.
    Torn = done > 0 && done < count && !(Torn && TornSlot == handle.slot);
    TornSlot = handle.slot;
    host::FileUnsettled = Torn;
    // Once the file is settled, so that a second break request may end the
    // run while it waits for a flush on a disk that hangs. A flush that
    // failed fails this write too.
    if (done > 0) NoteWritten(handle, f, handle.position - done, handle.position);
  }
  return done;
}

// The size of the file behind a handle, for the end test (`forEndTest`) or
// for the length. The end test may be given an answer given before: to the
// operation right after the one that asked, on the same handle, or (see
// below) for a file held shared; never when a fault is injected into it, so
// every operation still counts for --fail. The length asks for the size
// alone, the cheapest question the kernel answers; the end test also asks
// for the link count, and so does the close. A file taken from its folder
// is thus seen before the run ends, with its blocks before that crypted.
bool SizeOf(FileHandle& handle, std::uint64_t& size, bool forEndTest) {
  if (!handle.open) {
    Fail(StatusNotOpen);
    return false;
  }
  const host::FaultKind fault = InjectedFault();
  const long operation = host::ThePc().clock.fileOperations;
  InjectIntoFile(handle, fault);
  if (fault == host::FaultKind::DeviceError || fault == host::FaultKind::DiskFull ||
      fault == host::FaultKind::ShortWrite) {
    Fail(StatusGeneralFailure);
    return false;
  }
  OpenFile& f = Files[handle.slot];
  if (forEndTest && fault == host::FaultKind::None) {
    // The answer to the operation just before (the length query of the
    // block), or, for a file held shared (a key being read), which no
    // program that keeps to the locks changes, nor this run, while it is:
    // short of the size it had, it has not ended. At that size it is asked
    // again; one cut by a program that ignores the lock shows as a short
    // read, which asks too.
    if (f.sizeKnown &&
        (f.sizeAskedAt == operation - 1 || (f.shared && handle.position < f.knownSize))) {
      size = f.knownSize;
      return true;
    }
  }
  if (forEndTest) {
    std::uint32_t links = 0;
    Stamp stamp = {};
    if (!QueryOpenSize(f, size, links, f.shared ? &stamp : nullptr)) {
      Fail(StatusFromErrno(errno, Transfer::None));
      return false;
    }
    if (links == 0) {
      Fail(StatusFileNotFound);
      return false;
    }
    if (f.shared && SeenChanged(f, stamp, size)) return false;
  } else {
    // The handles read and write at their own positions, never at the
    // descriptor's, so moving it to the end does nothing else.
    const off_t end =
        f.image >= 0 ? static_cast<off_t>(ImageFileSize(f)) : lseek(FdOf(handle), 0, SEEK_END);
    if (end < 0) {
      Fail(StatusFromErrno(errno, Transfer::None));
      return false;
    }
    size = static_cast<std::uint64_t>(end);
  }
  if (!f.shared && SeenCut(f, size)) {
    handle.size = size;
    return false;
  }
  f.sizeKnown = true;
  f.knownSize = size;
  f.sizeAskedAt = operation;
  handle.size = size;
  return true;
}

// A break request is acted on at the next file operation, except between a
// write that the disk took only in part and the write that puts it back.
void BreakPoint(const FileHandle* writing) {
  if (Torn && writing != nullptr && writing->open && writing->slot == TornSlot) return;
  host::CheckBreak();
}

}  // namespace files

using namespace files;

std::uint16_t ReadBlock(FileHandle& handle, void* buffer, std::uint16_t count) {
  BreakPoint(nullptr);
  return TransferBytes(handle, buffer, count, false);
}

void ReadExact(FileHandle& handle, void* buffer, std::uint16_t count) {
  BreakPoint(nullptr);
  const std::uint16_t before = PendingFileStatus;
  PendingFileStatus = 0;
  const std::uint16_t done = TransferBytes(handle, buffer, count, false);
  if (PendingFileStatus == 0) {
    PendingFileStatus = before;
    if (done < count) Fail(StatusShortRead);
  }
}

void WriteExact(FileHandle& handle, const void* buffer, std::uint16_t count) {
  BreakPoint(&handle);
  TransferBytes(handle, const_cast<void*>(buffer), count, true);
}

bool AtEndOfFile(FileHandle& handle) {
  BreakPoint(nullptr);
  std::uint64_t size = 0;
  if (!SizeOf(handle, size, true)) return false;
  return handle.position >= size;
}

std::uint32_t FileLength(FileHandle& handle) {
  BreakPoint(nullptr);
  std::uint64_t size = 0;
  if (!SizeOf(handle, size, false)) return 0;
  return static_cast<std::uint32_t>(size);
}

void CloseFile(FileHandle& handle) {
  BreakPoint(nullptr);
  if (!handle.open) return Fail(StatusNotOpen);
  const host::FaultKind fault = InjectedFault();
  InjectIntoFile(handle, fault);
  OpenFile& f = Files[handle.slot];
  std::uint64_t size = 0;
  std::uint32_t links = 1;
  std::uint16_t status = 0;
  Stamp stamp = {};
  const bool sized = QueryOpenSize(f, size, links, f.shared ? &stamp : nullptr);
  if (sized) handle.size = size;  // kept for the report of a crypt that failed
  const int flushError = CollectFlush(f);
  // Cut or changed by another program since last asked: what the run
  // wrote, or what it wrote with, is not what the file holds.
  const bool meddled = sized && (f.shared ? SeenChanged(f, stamp, size) : SeenCut(f, size));
  if (flushError != 0) {
    status = StatusFromErrno(flushError, Transfer::Write);
    LoseUnchecked(handle, f);
  } else if (fault != host::FaultKind::None && fault != host::FaultKind::Vanished &&
             fault != host::FaultKind::Cut) {
    // As a flush that failed: what the disk holds of the file is not known.
    status = StatusWriteFault;
    if (handle.written) LoseUnchecked(handle, f);
  } else if (sized && links == 0) {
    status = StatusFileNotFound;  // what was written went with the file
  } else if (f.image >= 0 && handle.written &&
             (status = CloseImageFile(f, !f.failed || !ImageFiles[f.image].fresh)) != 0) {
    LoseUnchecked(handle, f);
  } else if (handle.written && fsync(f.fd) != 0 && errno != EINVAL) {
    status = StatusFromErrno(errno, Transfer::Write);
    LoseUnchecked(handle, f);
  }
  if (meddled && status == 0) status = StatusReadFault;
  if (f.oldFd >= 0 && status == 0 && !f.failed) status = CommitReplacement(f);
  DropReplacement(f);
  // A handle that wrote nothing, or whose image file was not put right:
  // its share of the file given up, nothing more written.
  if (f.image >= 0) CloseImageFile(f, false);
  const int fd = f.fd;
  FreeSlot(handle.slot);
  handle.open = false;
  handle.written = false;
  if (close(fd) != 0 && errno != EINTR && status == 0)
    status = StatusFromErrno(errno, Transfer::Write);
  if (status != 0) Fail(status);
}

std::uint16_t TakeFileStatus() {
  const std::uint16_t status = PendingFileStatus;
  PendingFileStatus = 0;
  return status;
}

std::uint64_t FilePosition(const FileHandle& handle) {
  return handle.open ? handle.position : 0;
}

void SeekFile(FileHandle& handle, std::uint64_t position) {
  if (!handle.open) return Fail(StatusNotOpen);
  handle.position = position;
}

namespace host {

volatile std::sig_atomic_t FileUnsettled = 0;

// The run's files start as its PC does (fresh: no drive mapped, nothing
// open or known); a root is read only once its drive is mapped, and mapping
// writes it.
bool InitFiles(const Options& options, std::string& error) {
  FileUnsettled = 0;
  return MapDrives(options, error);
}

void CloseAllFiles() {
  for (int i = 0; i < MaxOpenFiles; ++i) {
    if (SlotUsed[i]) {
      // A key written beside the old one is complete only when closed by
      // the program: here it is dropped and the old one stays.
      DropReplacement(Files[i]);
      if (Files[i].image >= 0) CloseImageFile(Files[i], false);
      CollectFlush(Files[i]);
      fsync(Files[i].fd);
      close(Files[i].fd);
      FreeSlot(i);
    }
  }
}

}  // namespace host
}  // namespace mirelok
