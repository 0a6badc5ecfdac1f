// Which file a name or a handle is: one file reached through two paths is
// one file, names opened before must find the same file again, host outputs
// are kept apart from the program's files, and locks are taken as DOS file
// sharing held them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform/file_layer.h"

namespace mirelok {
namespace files {

// Every DOS name opened in this run and the file it named at its first open
// (see KnownName), and the files that host outputs write.
constexpr auto& Known = host::PcInstance.files.known;
constexpr auto& KnownCount = host::PcInstance.files.knownCount;
constexpr auto& Outputs = host::PcInstance.files.outputs;
constexpr auto& OutputCount = host::PcInstance.files.outputCount;
constexpr auto& NextOutput = host::PcInstance.files.nextOutput;

KnownName* FindKnown(const ShortString& name) {
  for (int i = 0; i < KnownCount; ++i) {
    if (SameDosString(Known[i].name, name)) return &Known[i];
  }
  return nullptr;
}

// `created`: the name now names a new file, whatever it named before.
void RememberName(const ShortString& name, Identity id, bool created) {
  if (KnownName* known = FindKnown(name)) {
    if (created) known->id = id;
    return;
  }
  if (KnownCount < static_cast<int>(std::size(Known))) Known[KnownCount++] = {name, id};
}

// The trace is noted as soon as it is opened, screenshots as they are taken.
bool IsHostOutput(Identity id) {
  for (int i = 0; i < OutputCount; ++i) {
    if (Outputs[i] == id) return true;
  }
  return false;
}

// --- One file through two paths ----------------------------------------------
// Device and number tell files apart within one mount, but two mounts can
// show one file under two: an overlay's merged folder and its upper folder,
// a FUSE mount (bindfs, sshfs) and the folder beneath it, two NFS mounts of
// one export. Where the device differs and the two files look alike (same
// size, the same modification time as far as the coarser of the two keeps
// it, and where both can be read the same first bytes), the access time of
// one is set to a value that neither has and read back through the other,
// then put back: one file shows the new time through both paths. The access
// time is the stamp nobody relies on; its change costs a new change time,
// which the run's writes make anyway. Only a file whose times can be put
// back exactly through its own path is marked: not one that a FUSE or
// network file system shows in whole seconds (sshfs, whose setting of one
// time sets the other to what it shows, the fraction lost), of which
// nothing says what its times are beneath. The other is looked at through a
// new open, since FUSE file systems answer from what they cached until a
// file is opened again. A mark that does not take (bindfs passes no time
// on, only the owner may set times) is tried the other way; two files that
// still cannot be told apart are taken for one.

#ifdef STATX_SIZE
enum class Sameness { Same, Different, Unknown };

// One of the two files: open as `fd` (`path` ""), or found at `path`.
struct Side {
  int fd;
  const char* path;
};

// What the file system says of a side, asked afresh: FUSE and NFS would
// otherwise answer from what they cached.
bool LookAt(const Side& side, unsigned mask, struct statx& sx) {
  if (side.path[0] == '\0') {
    return statx(side.fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, mask, &sx) == 0;
  }
  return statx(AT_FDCWD, side.path, AT_STATX_FORCE_SYNC, mask, &sx) == 0;
}

// A new open of a side, for reading: nothing is copied up (overlay) or
// locked by it. -1 when it cannot be opened.
int OpenAgain(const Side& side) {
  char proc[32];
  const char* path = side.path;
  if (path[0] == '\0') {
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", side.fd);
    path = proc;
  }
  return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// A side looked at through a new open, which FUSE file systems answer
// afresh.
bool LookAfresh(const Side& side, unsigned mask, struct statx& sx) {
  const int fd = OpenAgain(side);
  if (fd < 0) return LookAt(side, mask, sx);
  const bool seen = LookAt({fd, ""}, mask, sx);
  close(fd);
  return seen;
}

bool SameTime(const struct statx_timestamp& a, const struct statx_timestamp& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr unsigned long OverlayMagic = 0x794c7630;

// The type of a side's file system, 0 where it cannot be told.
unsigned long FileSystemType(const Side& side) {
  struct statfs fs;
  const int got = side.path[0] == '\0' ? fstatfs(side.fd, &fs) : statfs(side.path, &fs);
  return got == 0 ? static_cast<unsigned long>(fs.f_type) : 0;
}

// Relative to `base` seconds, which keeps it within 64 bits.
std::int64_t Nanoseconds(const struct statx_timestamp& t, std::int64_t base) {
  return (t.tv_sec - base) * 1000000000 + t.tv_nsec;
}

// The step a time is kept in, as far as it shows: the power of ten its
// fraction ends in, and for a time without one 2 s (FAT keeps modification
// times in 2 s; sshfs, SMB1 and others in whole seconds).
std::int64_t StepOf(const struct statx_timestamp& t) {
  if (t.tv_nsec == 0) return 2000000000;
  std::int64_t step = 1;
  for (std::uint32_t n = t.tv_nsec; n % 10 == 0; n /= 10) step *= 10;
  return step;
}

// The same time as far as the coarser of the two keeps it: one file system
// may cut or round what the other shows in full.
bool AlikeTimes(const struct statx_timestamp& a, const struct statx_timestamp& b) {
  // Far apart (or beyond what nanoseconds count in 64 bits): not alike.
  if (a.tv_sec - b.tv_sec > 2 || b.tv_sec - a.tv_sec > 2) return false;
  const std::int64_t d = Nanoseconds(a, b.tv_sec) - Nanoseconds(b, b.tv_sec);
  return (d < 0 ? -d : d) < std::max(StepOf(a), StepOf(b));
}

// Whether a side's times can be set and put back exactly through it: on a
// local file system, or where they show a fraction of a second; `type` is
// its file system's (FileSystemType).
bool KeepsTimes(const Side& side, unsigned long type) {
  if (type == 0) return false;
  constexpr unsigned long Fuse = 0x65735546, Nfs = 0x6969, Smb = 0x517B, Cifs = 0xFF534D42,
                          Smb2 = 0xFE534D42;
  if (type != Fuse && type != Nfs && type != Smb && type != Cifs && type != Smb2) return true;
  struct statx sx;
  return LookAt(side, STATX_ATIME | STATX_MTIME, sx) &&
         (sx.stx_atime.tv_nsec != 0 || sx.stx_mtime.tv_nsec != 0);
}

Sameness MarkAndLook(const Side& markSide, const Side& look) {
  // A side found by its path is opened for the mark, for reading only.
  const int mark = markSide.path[0] == '\0' ? markSide.fd : OpenAgain(markSide);
  if (mark < 0) return Sameness::Unknown;
  Sameness result = Sameness::Unknown;
  struct statx m, o;
  if (LookAt({mark, ""}, STATX_ATIME, m) && LookAfresh(look, STATX_ATIME, o)) {
    // Eight days from both times and from now, so that the mark differs
    // from them even where access times are kept to the day (FAT) and
    // rounded either way.
    constexpr std::int64_t Days = 86400;
    const std::int64_t now = static_cast<std::int64_t>(time(nullptr));
    const std::int64_t mine = m.stx_atime.tv_sec, theirs = o.stx_atime.tv_sec;
    const std::int64_t earlier = std::min({mine, theirs, now});
    const std::int64_t later = std::max({mine, theirs, now});
    struct timespec times[2] = {};
    times[0].tv_sec =
        static_cast<time_t>(earlier > 8 * Days ? earlier - 8 * Days : later + 8 * Days);
    times[1].tv_nsec = UTIME_OMIT;
    if (futimens(mark, times) == 0) {
      auto near = [](const struct statx_timestamp& a, const struct statx_timestamp& b) {
        const std::int64_t d = a.tv_sec - b.tv_sec;
        return (d < 0 ? -d : d) < 3 * Days;
      };
      struct statx marked, seen;
      if (LookAt({mark, ""}, STATX_ATIME, marked) && !near(marked.stx_atime, m.stx_atime) &&
          LookAfresh(look, STATX_ATIME, seen)) {
        result = near(seen.stx_atime, marked.stx_atime) ? Sameness::Same : Sameness::Different;
      }
      times[0].tv_sec = static_cast<time_t>(m.stx_atime.tv_sec);
      times[0].tv_nsec = static_cast<long>(m.stx_atime.tv_nsec);
      futimens(mark, times);
      // Opened once more, so that a FUSE file system forgets the mark too.
      LookAfresh(look, STATX_ATIME, seen);
    }
  }
  if (mark != markSide.fd) close(mark);
  return result;
}

bool Readable(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

// Whether the first bytes of two open files differ; false when they cannot
// be read.
bool FirstBytesDiffer(int a, int b, std::uint64_t size) {
  char x[4096], y[4096];
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof x));
  return pread(a, x, n, 0) == static_cast<ssize_t>(n) &&
         pread(b, y, n, 0) == static_cast<ssize_t>(n) && std::memcmp(x, y, n) != 0;
}
#endif

// Whether the file open as `fd` is the one open as `otherFd` (`otherPath`
// "") or found at `otherPath`. `markOther`: the other, open, may be marked
// too; one found by its path may be where its times are kept exactly.
bool OneFile(int fd, int otherFd, const char* otherPath, bool markOther) {
#ifdef STATX_SIZE
  // Times only where needed: asked for, they make the kernel stamp the next
  // write anew (see QuerySize).
  constexpr unsigned Basic = STATX_TYPE | STATX_INO | STATX_SIZE;
  const Side one = {fd, ""}, other = {otherFd, otherPath};
  struct statx a, b;
  if (!LookAt(one, Basic, a) || !LookAt(other, Basic, b)) return false;
  const bool sameDevice = a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
  if (sameDevice && a.stx_ino == b.stx_ino) return true;
  // One mount numbers its files apart, and only regular files are written.
  if (sameDevice || !S_ISREG(a.stx_mode) || !S_ISREG(b.stx_mode)) return false;
  if (a.stx_size != b.stx_size) return false;
  const bool sameNumber = a.stx_ino == b.stx_ino;
  if (!LookAt(one, STATX_MTIME, a) || !LookAfresh(other, STATX_MTIME, b) ||
      !AlikeTimes(a.stx_mtime, b.stx_mtime)) {
    return false;
  }
  if (otherPath[0] == '\0' && Readable(fd) && Readable(otherFd) &&
      FirstBytesDiffer(fd, otherFd, a.stx_size)) {
    return false;
  }
  // An overlay shows a file of its lower folder that it has not copied up
  // with the lower file's number, times and all but the device; marked,
  // it would be copied up, and the copy then be another file.
  const unsigned long oneType = FileSystemType(one), otherType = FileSystemType(other);
  const bool overlaid = oneType == OverlayMagic || otherType == OverlayMagic;
  if (overlaid && sameNumber) {
    struct statx x, y;
    if (LookAt(one, STATX_CTIME | STATX_BTIME, x) && LookAt(other, STATX_CTIME | STATX_BTIME, y) &&
        SameTime(x.stx_ctime, y.stx_ctime) && SameTime(a.stx_mtime, b.stx_mtime) &&
        ((x.stx_mask & y.stx_mask & STATX_BTIME) == 0 || SameTime(x.stx_btime, y.stx_btime))) {
      return true;
    }
  }
  // The one not on an overlay is marked first.
  const bool otherFirst = oneType == OverlayMagic && otherType != OverlayMagic;
  const bool mayMarkOther = (markOther || otherPath[0] != '\0') && KeepsTimes(other, otherType);
  Sameness s = Sameness::Unknown;
  if (otherFirst && mayMarkOther) s = MarkAndLook(other, one);
  if (s == Sameness::Unknown && KeepsTimes(one, oneType)) s = MarkAndLook(one, other);
  if (s == Sameness::Unknown && !otherFirst && mayMarkOther) s = MarkAndLook(other, one);
  return s != Sameness::Different;
#else
  // A C library without statx (the browser build's): one file system.
  (void)markOther;
  struct stat a, b;
  if (fstat(fd, &a) != 0) return false;
  if (otherPath[0] == '\0' ? fstat(otherFd, &b) != 0 : stat(otherPath, &b) != 0) return false;
  return IdentityOf(a) == IdentityOf(b);
#endif
}

bool IsMountPoint(int fd, const char* path) {
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
#endif
  // A kernel that does not say: a file on another device than its folder.
  char folder[PathBytes];
  std::strcpy(folder, path);
  char* slash = std::strrchr(folder, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  struct stat file, dir;
  return fstat(fd, &file) == 0 && stat(folder[0] != '\0' ? folder : "/", &dir) == 0 &&
         file.st_dev != dir.st_dev;
}

bool OverlayAt(const char* path) {
#ifdef STATX_SIZE
  return FileSystemType({-1, path}) == OverlayMagic;
#else
  (void)path;
  return false;
#endif
}

void RenewIdentity(Identity before, Identity after) {
  for (int i = 0; i < KnownCount; ++i) {
    if (Known[i].id == before) Known[i].id = after;
  }
}

bool IsTraceFile(int fd) {
  const int trace = host::TheHost().traceFd;
  return trace >= 0 && OneFile(trace, fd, "", true);
}

// Takes or changes the lock of an open file, as DOS file sharing held it:
// locks that belong to the open file (not to the process), so that closing
// another handle on the file keeps them. False when another holds the file;
// a file system without locks is used unlocked.
bool Lock(int fd, bool exclusive) {
  struct flock lock = {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  return errno != EAGAIN && errno != EACCES;
}

// A file the program may open: a regular file with a write bit (no write bit
// is read-only, as the DOS attribute is, whoever runs the program), not a
// host output, and for a name opened before the same file as then.
std::uint16_t CheckFile(const ShortString& name, const struct stat& st, bool creating) {
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) return StatusAccessDenied;
  if (IsHostOutput(IdentityOf(st))) return StatusAccessDenied;
  if (creating) return 0;  // a new file in any case
  const KnownName* known = FindKnown(name);
  if (known != nullptr && !(known->id == IdentityOf(st))) return StatusFileNotFound;
  return 0;
}

// After taking a lock: the name must still lead to the file locked, or the
// lock guards a file that another program has already replaced.
std::uint16_t CheckStillNamed(int fd, const char* path) {
  struct stat byFd, byPath;
  if (fstat(fd, &byFd) != 0 || byFd.st_nlink == 0) return StatusFileNotFound;
  if (stat(path, &byPath) != 0 || !(IdentityOf(byPath) == IdentityOf(byFd)))
    return StatusFileNotFound;
  return 0;
}

}  // namespace files

using namespace files;

bool SameFile(FileHandle& a, FileHandle& b) {
  if (!a.open || !b.open) return false;
  // Files of an image drive share the image's descriptor: their entries
  // tell them apart.
  if (Files[a.slot].image >= 0 || Files[b.slot].image >= 0) {
    return Files[a.slot].id == Files[b.slot].id;
  }
  return OneFile(FdOf(a), FdOf(b), "", true);
}

namespace host {

bool IsProgramFile(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  if (OpenSlotOf(IdentityOf(st)) >= 0) return true;
  // A disk image mapped to a drive holds files of the program throughout.
  for (const ImageDrive& d : ImageDrives) {
    if (d.mapped && d.id == IdentityOf(st)) return true;
  }
  for (int i = 0; i < MaxOpenFiles; ++i) {
    if (SlotUsed[i] && OneFile(fd, Files[i].fd, "", true)) return true;
  }
  auto names = [fd](const ShortString& name) {
    char path[PathBytes];
    bool missing = false;
    return Resolve(name, path, missing) == 0 && !missing && OneFile(fd, -1, path, false);
  };
  // A file opened before and still there under its name.
  for (int i = 0; i < KnownCount; ++i) {
    if (names(Known[i].name)) return true;
  }
  // The files the run may open yet: the one named on the command line and
  // the key file on every drive.
  if (ArgumentText(1).len > 0 && names(ArgumentText(1))) return true;
  for (int drive = 0; drive < 26; ++drive) {
    if (!DriveMapped[drive]) continue;
    ShortString key = ShortString::From("A:\\MIRELOK.KEY");
    key.ch[0] = static_cast<char>('A' + drive);
    if (names(key)) return true;
  }
  return false;
}

void NoteHostOutput(const struct stat& st) {
  const Identity id = IdentityOf(st);
  for (int i = 0; i < OutputCount; ++i) {
    if (Outputs[i] == id) return;
  }
  const int size = static_cast<int>(std::size(Outputs));
  if (OutputCount < size) {
    Outputs[OutputCount++] = id;
  } else {
    Outputs[NextOutput] = id;  // the oldest, which the program had no reason to open so far
    NextOutput = (NextOutput + 1) % size;
  }
}

}  // namespace host
}  // namespace mirelok
