// Opening and creating DOS files: the table of open files, the checks and
// locks of an open, and a new key written beside the old one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_layer.h"

namespace mirelok {
namespace files {

void NoteReadOnly(const char* path, const char* reason) {
  if (access(path, R_OK) != 0) return;
  ReadOnlyReason = reason;
  std::snprintf(ReadOnlyPath, sizeof ReadOnlyPath, "%s", path);
}

int FdOf(const FileHandle& handle) {
  return Files[handle.slot].fd;
}

// Drops a key file written beside the old one, leaving the old one as it was.
void DropReplacement(OpenFile& f) {
  if (f.oldFd < 0) return;
  if (f.temp[0] != '\0') unlink(f.temp);
  close(f.oldFd);
  f.oldFd = -1;
  f.temp[0] = '\0';
}

void FreeSlot(int slot) {
  if (Torn && TornSlot == slot) Torn = false;
  host::FileUnsettled = Torn;
  SlotUsed[slot] = false;
}

void Release(FileHandle& handle) {
  if (handle.open) {
    CollectFlush(Files[handle.slot]);  // its outcome no longer matters
    DropReplacement(Files[handle.slot]);
    OpenFile& f = Files[handle.slot];
    if (f.image >= 0) CloseImageFile(f, !f.failed || !ImageFiles[f.image].fresh);
    close(FdOf(handle));
    FreeSlot(handle.slot);
  }
  handle.open = false;
  handle.written = false;
  handle.position = 0;
}

void RecordName(FileHandle& handle, const ShortString& name) {
  int i = 0;
  for (; i < name.len && i < 79 && name.ch[i] != '\0'; ++i) handle.name[i] = name.ch[i];
  handle.name[i] = '\0';
}

int FreeSlotIndex() {
  int slot = 0;
  while (slot < MaxOpenFiles && SlotUsed[slot]) ++slot;
  return slot;
}

int OpenSlotOf(Identity id) {
  for (int i = 0; i < MaxOpenFiles; ++i) {
    if (SlotUsed[i] && Files[i].id == id) return i;
  }
  return -1;
}

void Install(FileHandle& handle, int slot, int fd, const struct stat& st, bool shared,
             bool linked) {
  OpenFile& f = Files[slot];
  f.fd = fd;
  f.id = IdentityOf(st);
  f.shared = shared;
  f.linked = linked || st.st_nlink > 1;
  f.failed = false;
  f.deferred = false;
  StartWriteBehind(f, WriteBehindBytes, true);
  f.sizeKnown = false;
  f.knownSize = 0;
  f.sizeAskedAt = 0;
  f.mostSize = static_cast<std::uint64_t>(st.st_size);
  f.writtenEnd = f.readEnd = f.wholeEnd = 0;
  f.dataFile = false;
  f.stampKnown = false;
  f.stamp = {};
  f.stampSize = 0;
  f.oldFd = -1;
  f.image = -1;
  f.path[0] = f.temp[0] = '\0';
  LearnFileSystem(f);
  SlotUsed[slot] = true;
  handle.slot = slot;
  handle.open = true;
  handle.written = false;
  handle.position = 0;
  handle.size = static_cast<std::uint64_t>(st.st_size);
  handle.lostFrom = handle.lostTo = 0;
}

// OpenForUpdate on a resolved path. A file already open in this process is
// opened again as another handle on the same open file, so that it shares
// that file's lock: two locks of one process on one file would exclude each
// other.
void OpenExisting(FileHandle& handle, const ShortString& name, const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return Fail(StatusFromErrno(errno, Transfer::None));
  if (PseudoFileSystemAt(path, false)) return Fail(StatusDriveNotReady);
  if (const std::uint16_t status = CheckFile(name, st); status != 0) {
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
      NoteReadOnly(path, "its mode lets no one write it");
    }
    return Fail(status);
  }
  const int slot = FreeSlotIndex();
  if (slot == MaxOpenFiles) return Fail(StatusNoHandleLeft);
  const int same = OpenSlotOf(IdentityOf(st));
  if (same >= 0) {
    const int fd = fcntl(Files[same].fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Fail(StatusFromErrno(errno, Transfer::None));
    Install(handle, slot, fd, st, Files[same].shared, Files[same].linked);
    Files[slot].deferred = Files[same].deferred;
    Files[slot].dataFile = IsDataFileName(name);
    return;
  }
  // In an overlay's merged folder, opened for writing only when first
  // written: an open for writing would copy a lower file up at once, and
  // the copy would then be crypted with the lower file it came from.
  const bool defer = OverlayAt(path);
  if (defer && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
    return Fail(StatusFromErrno(errno, Transfer::None));
  }
  const int access = defer ? O_RDONLY : O_RDWR;
  bool linked = false;
  int fd = open(path, access | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    linked = true;  // a symbolic link: read through it, but never written through
    fd = open(path, access | O_CLOEXEC);
  }
  if (fd < 0 && (errno == EROFS || errno == EACCES)) {
    const int error = errno;
    NoteReadOnly(
        path, error == EROFS ? "it is on a read-only file system" : "this user may not write it");
    errno = error;
  }
  if (fd < 0) return Fail(StatusFromErrno(errno, Transfer::None));
  const bool shared = !IsDataFileName(name);
  std::uint16_t status = 0;
  if (fstat(fd, &st) != 0) {
    status = StatusFromErrno(errno, Transfer::None);
  } else if ((status = CheckFile(name, st)) == 0 && IsTraceFile(fd)) {
    status = StatusAccessDenied;
  } else if (status == 0 && !Lock(fd, !shared && !defer)) {
    status = StatusSharingViolation;
  } else if (status == 0) {
    status = CheckStillNamed(fd, path);
  }
  if (status != 0) {
    close(fd);
    return Fail(status);
  }
  Install(handle, slot, fd, st, shared, linked || IsMountPoint(fd, path));
  Files[slot].deferred = defer;
  Files[slot].dataFile = !shared;
  RememberName(name, IdentityOf(st));
}

// CreateEmpty on a resolved path. The file is never reached through a
// symbolic link nor one with other names, nor one mounted over the name: a key written there
// would spoil a file outside the drive's folder or under another name. An existing key is held
// exclusively; where the disk has room for a second key, the new one is written beside it and
// renamed over it when closed, so that a creation that fails leaves the old key whole. Without
// that room it is cut to length 0 and written in place.
void CreatePath(FileHandle& handle, const ShortString& name, const char* path, bool missing) {
  const int slot = FreeSlotIndex();
  if (slot == MaxOpenFiles) return Fail(StatusNoHandleLeft);
  if (PseudoFileSystemAt(path, missing)) return Fail(StatusDriveNotReady);
  if (missing) {
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(StatusFromErrno(errno, Transfer::None));
    struct stat st;
    if (fstat(fd, &st) != 0 || !Lock(fd, true)) {
      close(fd);
      return Fail(StatusSharingViolation);
    }
    Install(handle, slot, fd, st, false, false);
    StartWriteBehind(Files[slot], NewFileWriteBehindBytes, false);
    RememberName(name, IdentityOf(st), true);
    return;
  }
  const int old = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (old < 0)
    return Fail(errno == ELOOP ? StatusAccessDenied : StatusFromErrno(errno, Transfer::None));
  struct stat st;
  std::uint16_t status = 0;
  if (fstat(old, &st) != 0) {
    status = StatusFromErrno(errno, Transfer::None);
  } else if (st.st_nlink > 1 || IsMountPoint(old, path)) {
    status = StatusAccessDenied;
  } else if ((status = CheckFile(name, st, true)) == 0 && IsTraceFile(old)) {
    status = StatusAccessDenied;
  } else if (status == 0 && !Lock(old, true)) {
    status = StatusSharingViolation;
  } else if (status == 0) {
    status = CheckStillNamed(old, path);
  }
  if (status != 0) {
    close(old);
    return Fail(status);
  }
  std::uint64_t free = 0;
  const bool room = FreeRoom(old, free) && free >= NewKeyRoom + CopyHeadroom + BtrfsReserve(old);
  char temp[PathBytes];
  int fd = -1;
  if (room && std::snprintf(temp, sizeof temp, "%s.new-XXXXXX", path) < PathBytes) {
    fd = mkostemp(temp, O_CLOEXEC);  // mode 0600
  }
  if (fd < 0) {
    // No room for two keys: the old one is rewritten in place.
    if (ftruncate(old, 0) != 0) {
      const int error = errno;
      close(old);
      return Fail(StatusFromErrno(error, Transfer::Write));
    }
    fchmod(old, 0600);  // the only file the program creates is the key: secret
    Install(handle, slot, old, st, false, false);
    Files[slot].mostSize = 0;
    StartWriteBehind(Files[slot], NewFileWriteBehindBytes, false);
    RememberName(name, IdentityOf(st), true);
    return;
  }
  // The new key belongs to whoever owned the old one.
  if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Only root can give a file away, and anyone else owned the old one.
  }
  struct stat created;
  fstat(fd, &created);
  Install(handle, slot, fd, created, false, false);
  StartWriteBehind(Files[slot], NewFileWriteBehindBytes, false);
  RememberName(name, IdentityOf(created), true);
  OpenFile& f = Files[slot];
  f.oldFd = old;
  std::strcpy(f.path, path);
  std::strcpy(f.temp, temp);
}

void OpenNamed(FileHandle& handle, const ShortString& name, bool create) {
  if (const int drive = ImageDriveOf(name); drive >= 0) {
    return OpenOnImage(handle, name, drive, create);
  }
  // A handle opened again on the same file keeps that open file and so its
  // lock: closing first would let another program take the file between.
  const bool wasOpen = handle.open;
  const Identity before = wasOpen ? Files[handle.slot].id : Identity{};
  char path[PathBytes];
  bool missing = false;
  std::uint16_t status = WasCut(name) ? StatusFileNotFound : Resolve(name, path, missing);
  if (status == 0 && missing && !create) status = StatusFileNotFound;
  struct stat st;
  if (status == 0 && wasOpen && !create && stat(path, &st) == 0 && IdentityOf(st) == before &&
      CheckFile(name, st) == 0) {
    RecordName(handle, name);
    handle.position = 0;
    return;
  }
  Release(handle);
  RecordName(handle, name);
  if (status != 0) return Fail(status);
  if (create) return CreatePath(handle, name, path, missing);
  OpenExisting(handle, name, path);
}

void Open(FileHandle& handle, const ShortString& name, bool create) {
  const host::FaultKind fault = InjectedFault();
  if (fault != host::FaultKind::None && fault != host::FaultKind::Cut) {
    Release(handle);
    RecordName(handle, name);
    return Fail(fault == host::FaultKind::Vanished ? StatusFileNotFound : StatusGeneralFailure);
  }
  OpenNamed(handle, name, create);
  if (fault == host::FaultKind::Cut && handle.open) Cut(handle);
}

// Puts a key file written beside the old one in the old one's place, for
// good: written through, renamed over it, and the folder written through.
std::uint16_t CommitReplacement(OpenFile& f) {
  // The old key must still be the file of that name: what another program
  // put there meanwhile is not replaced.
  struct stat old, now;
  if (fstat(f.oldFd, &old) != 0 || stat(f.path, &now) != 0 ||
      !(IdentityOf(now) == IdentityOf(old))) {
    return StatusFileNotFound;
  }
  if (rename(f.temp, f.path) != 0) return StatusFromErrno(errno, Transfer::Write);
  f.temp[0] = '\0';
  char folder[PathBytes];
  std::strcpy(folder, f.path);
  char* slash = std::strrchr(folder, '/');
  if (slash != nullptr) *slash = '\0';
  const int dir = open(folder[0] != '\0' ? folder : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::uint16_t status = 0;
  if (dir >= 0 && fsync(dir) != 0 && errno != EINVAL)
    status = StatusFromErrno(errno, Transfer::Write);
  if (dir >= 0) close(dir);
  return status;
}

}  // namespace files

using namespace files;

void OpenForUpdate(FileHandle& handle, const ShortString& name) {
  BreakPoint(nullptr);
  ReadOnlyReason = nullptr;
  Open(handle, name, false);
}

void CreateEmpty(FileHandle& handle, const ShortString& name) {
  BreakPoint(nullptr);
  Open(handle, name, true);
}

namespace host {

void DropNewKeysNow() {
  for (int i = 0; i < MaxOpenFiles; ++i) {
    if (SlotUsed[i] && Files[i].oldFd >= 0 && Files[i].temp[0] != '\0') unlink(Files[i].temp);
  }
}

}  // namespace host
}  // namespace mirelok
