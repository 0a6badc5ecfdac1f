// DOS files on host folders. Drive letters map to folders; a DOS name is
// resolved component by component without regard to case; every failure is
// stored as a status code for the program to take when it chooses.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/falloc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/code_page.h"
#include "platform/dos.h"
#include "platform/host.h"

namespace mirelok {
namespace {

constexpr int MaxOpenFiles = 16;
constexpr int PathBytes = PATH_MAX;

// The host folder of each drive, "" standing for the root folder "/".
char DriveRoot[26][PathBytes];
bool DriveMapped[26];

enum class Transfer { None, Read, Write };

std::uint16_t StatusFromErrno(int error, Transfer transfer) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
      return 5;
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

// dir + "/" + name into out; false when the path would be too long.
bool JoinPath(const char* dir, const char* name, char* out) {
  const std::size_t a = std::strlen(dir), b = std::strlen(name);
  if (a + 1 + b >= static_cast<std::size_t>(PathBytes)) return false;
  std::memcpy(out, dir, a);
  out[a] = '/';
  std::memcpy(out + a + 1, name, b + 1);
  return true;
}

// --- Host names ---------------------------------------------------------------
// DOS names are code page 437 and host names UTF-8. A DOS name part is looked
// up as its UTF-8 form; a folder entry matches it when the entry's own code
// page 437 form does, so that an entry whose name is not UTF-8 is found by
// its bytes, as the command line passes them.

bool HostName(const char* dosPart, char* out) {
  return host::DosToHost(dosPart, out, PathBytes);
}

// Whether the folder entry `entry` is `dosPart` without regard to the case
// of a to z.
bool SameDosName(const char* entry, const char* dosPart) {
  char dos[PathBytes];
  host::HostToDos(entry, dos, sizeof dos);
  return strcasecmp(dos, dosPart) == 0;
}

// -----------------------------------------------------------------------------

// The folder entry of `dir` that matches `name`: the exact name, else the one
// entry equal to it without regard to the case of a to z. Returns 0 when
// found, 2 when not, 5 when several entries differ from it only in case (which
// of them DOS would have meant cannot be told, so none is taken), or the
// status of a folder that cannot be read.
std::uint16_t FindEntry(const char* dir, const char* name, char* out) {
  char hostName[PathBytes];
  if (!HostName(name, hostName) || !JoinPath(dir, hostName, out)) return 3;
  struct stat st;
  if (lstat(out, &st) == 0) {
    // The same DOS name also spelled as its own bytes, a name that is not
    // UTF-8 (a Latin-1 "\xE9" beside the UTF-8 "Θ", both byte 0xE9 to DOS):
    // either may be the one meant, so neither is taken.
    char raw[PathBytes], dos[PathBytes];
    if (std::strcmp(hostName, name) != 0 && JoinPath(dir, name, raw) && lstat(raw, &st) == 0) {
      host::HostToDos(name, dos, sizeof dos);
      if (std::strcmp(dos, name) == 0) return 5;
    }
    return 0;
  }
  DIR* d = opendir(dir[0] != '\0' ? dir : "/");
  if (d == nullptr) return errno == EMFILE || errno == ENFILE ? 4 : 2;
  int matches = 0;
  while (const dirent* e = readdir(d)) {
    if (SameDosName(e->d_name, name) && ++matches == 1 && !JoinPath(dir, e->d_name, out)) {
      matches = 2;  // a name too long to join is not taken either
    }
  }
  closedir(d);
  if (matches > 1) return 5;
  return matches == 1 ? 0 : 2;
}

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves a DOS name to a host path. On success `path` names the file, or
// for a missing last component the path it would be created at. Returns 0 or
// the status of the failure; `missing` tells that only the last part is absent.
std::uint16_t Resolve(const ShortString& dosName, char* path, bool& missing) {
  missing = false;
  char name[256];
  int length = 0;
  while (length < dosName.len && dosName.ch[length] != '\0') {
    name[length] = dosName.ch[length];
    ++length;
  }
  name[length] = '\0';
  const char* rest = name;
  int drive = 'C' - 'A';
  if (length >= 2 && name[1] == ':') {
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z') return StatusDriveNotReady;
    drive = letter - 'A';
    rest = name + 2;
  }
  if (!DriveMapped[drive]) return StatusDriveNotReady;
  const std::size_t rootLength = std::strlen(DriveRoot[drive]);
  std::strcpy(path, DriveRoot[drive]);
  if (*rest == '\\') ++rest;  // every drive's current folder is its root
  if (*rest == '\0') return 2;
  while (*rest != '\0') {
    const char* end = std::strchr(rest, '\\');
    const std::size_t partLength = end ? static_cast<std::size_t>(end - rest) : std::strlen(rest);
    const bool last = end == nullptr || end[1] == '\0';
    char part[256];
    std::memcpy(part, rest, partLength);
    part[partLength] = '\0';
    rest = end ? end + 1 : rest + partLength;
    // A DOS name part never holds a wildcard, nor the host's "/": taken as
    // it is, "../" would step out of the drive's folder.
    if (partLength == 0 || std::strpbrk(part, "*?/") != nullptr) {
      return last ? 2 : 3;
    }
    if (std::strcmp(part, ".") == 0) {
      if (last) return 2;
      continue;
    }
    if (std::strcmp(part, "..") == 0) {
      // Up one folder, but never above the drive's root.
      char* slash = std::strrchr(path, '/');
      if (std::strlen(path) <= rootLength || slash == nullptr) return 3;
      *slash = '\0';
      if (last) return 2;
      continue;
    }
    char next[PathBytes];
    const std::uint16_t found = FindEntry(path, part, next);
    if (found != 0 && found != 2) return found;
    if (found == 2) {
      if (!last) return 3;
      char hostPart[PathBytes];
      if (!HostName(part, hostPart) || !JoinPath(path, hostPart, next)) return 3;
      std::strcpy(path, next);
      missing = true;
      return 0;
    }
    if (!last && !IsDirectory(next)) return 3;
    std::strcpy(path, next);
  }
  return 0;
}

// The failure that --fail injects into this operation, if it is the one.
host::FaultKind InjectedFault() {
  host::Host& h = host::TheHost();
  ++h.fileOperations;
  if (h.options.failAt == 0 || h.fileOperations != h.options.failAt) return host::FaultKind::None;
  host::Trace("fail %ld", h.fileOperations);
  if (h.options.failKind == host::FaultKind::Break) {
    host::BreakRequested = 1;  // as a signal arriving now would
    return host::FaultKind::None;
  }
  return h.options.failKind;
}

// DOS error 32: another program holds the file, as SHARE reported it.
constexpr std::uint16_t StatusSharingViolation = 32;

// The room a new key file takes: with this much free beside the old key, the
// new one is written under a temporary name and renamed over it.
constexpr std::uint64_t NewKeyRoom = 1u << 20;
// Headroom kept on file systems that copy a block when it is rewritten, for
// the folder and extent records that the copy needs besides its data.
constexpr std::uint64_t CopyHeadroom = 256u << 10;

struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

// How much is written before the disk is asked to start writing it out (see
// NoteWritten): a few MiB of a file rewritten in place; a key, 1 MiB
// written in one go and flushed at once, a quarter MiB at a time.
constexpr std::uint64_t WriteBehindBytes = 4u << 20;
constexpr std::uint64_t NewFileWriteBehindBytes = 256u << 10;

struct OpenFile {
  int fd;
  Identity id;
  bool copyOnWrite;        // rewriting a block takes new room on this file system
  bool unshare;            // the file system can be asked to give a range its own room
  std::uint64_t reserved;  // free room that the file system keeps for itself
  bool shared;             // the lock is shared: made exclusive before the first write
  bool linked;             // reached through a symbolic link, or the file has other names
  bool failed;             // a write through it failed
  // The bytes written since the disk was last asked to start writing them,
  // and how many make it worth asking (see NoteWritten).
  std::uint64_t unsentFrom, unsentTo;
  std::uint64_t writeBehind;
  // The size as last asked, and the file operation that asked (see SizeOf).
  bool sizeKnown;
  std::uint64_t knownSize;
  long sizeAskedAt;
  // A key file written beside the old one: oldFd holds the old file locked
  // until the new one, named `temp` for now, is renamed over `path`.
  int oldFd;
  char path[PathBytes];
  char temp[PathBytes];
};

OpenFile Files[MaxOpenFiles];
bool SlotUsed[MaxOpenFiles];
std::uint16_t PendingFileStatus = 0;

// Every DOS name opened in this run and the file it named at its first open:
// a later open of the name must find that file again. A file replaced while
// the program waited (an editor saving by rename, a sync tool) is another
// file, and writing the old file's crypted bytes into it would lose it.
struct KnownName {
  ShortString name;
  Identity id;
};
KnownName Known[8];
int KnownCount = 0;

// The files that host outputs (trace, screenshots) write. The program never
// opens them.
Identity Outputs[64];
int OutputCount = 0;
int NextOutput = 0;  // the entry taken next once all are used

// The slot of a write that the disk took only in part, until the next write
// through that handle (the block put back); -1 for none.
int TornSlot = -1;

void Fail(std::uint16_t status) {
  PendingFileStatus = status;
}

bool SameDosString(const ShortString& a, const ShortString& b) {
  return UpcaseString(a).View() == UpcaseString(b).View();
}

KnownName* FindKnown(const ShortString& name) {
  for (int i = 0; i < KnownCount; ++i) {
    if (SameDosString(Known[i].name, name)) return &Known[i];
  }
  return nullptr;
}

// `created`: the name now names a new file, whatever it named before.
void RememberName(const ShortString& name, Identity id, bool created = false) {
  if (KnownName* known = FindKnown(name)) {
    if (created) known->id = id;
    return;
  }
  if (KnownCount < static_cast<int>(std::size(Known))) Known[KnownCount++] = {name, id};
}

// The file named on the command line is the one crypted: it is held
// exclusively from its first open. Other files are held shared until written.
bool IsDataFileName(const ShortString& name) {
  const ShortString first = ArgumentText(1);
  return first.len > 0 && SameDosString(first, name);
}

// A name the command line cut at 255 characters is not the name the user
// typed, and may name another file.
bool WasCut(const ShortString& name) {
  const host::Options& o = host::TheHost().options;
  for (std::size_t i = 0; i < o.dosArgumentCut.size() && i < o.dosArguments.size(); ++i) {
    if (o.dosArgumentCut[i] && ShortString::From(o.dosArguments[i]).View() == name.View()) {
      return true;
    }
  }
  return false;
}

// The trace is noted as soon as it is opened, screenshots as they are taken.
bool IsHostOutput(Identity id) {
  for (int i = 0; i < OutputCount; ++i) {
    if (Outputs[i] == id) return true;
  }
  return false;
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

// What btrfs counts as free but keeps for itself: where data and metadata
// share their space, the free room it reports includes its global reserve,
// which a data write cannot have. 0 on any other file system, which does not
// know the request.
std::uint64_t BtrfsReserve(int fd) {
  constexpr std::size_t Slots = 32;
  alignas(btrfs_ioctl_space_args) static std::uint8_t
      buffer[sizeof(btrfs_ioctl_space_args) + Slots * sizeof(btrfs_ioctl_space_info)];
  auto* query = reinterpret_cast<btrfs_ioctl_space_args*>(buffer);
  query->space_slots = Slots;
  query->total_spaces = 0;
  if (ioctl(fd, BTRFS_IOC_SPACE_INFO, query) != 0) return 0;
  bool mixed = false;
  std::uint64_t reserve = 0;
  const std::uint64_t n = std::min<std::uint64_t>(query->total_spaces, Slots);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t flags = query->spaces[i].flags;
    if (flags & BTRFS_SPACE_INFO_GLOBAL_RSV) reserve = query->spaces[i].total_bytes;
    if ((flags & BTRFS_BLOCK_GROUP_DATA) && (flags & BTRFS_BLOCK_GROUP_METADATA)) mixed = true;
  }
  return mixed ? reserve : 0;
}

// The room the file system of `fd` has free for this user; false when it
// cannot tell.
bool FreeRoom(int fd, std::uint64_t& room) {
  struct statvfs vfs;
  if (fstatvfs(fd, &vfs) != 0) return false;
  room = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return true;
}

// Whether rewriting a block in place may need free room, and so could be
// taken in part: file systems that write every change to new blocks.
void LearnFileSystem(OpenFile& f) {
  struct statfs sf;
  f.copyOnWrite = false;
  f.unshare = false;
  f.reserved = 0;
  if (fstatfs(f.fd, &sf) != 0) return;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x58465342:  // XFS: only blocks shared by reflinks are copied
      f.unshare = true;
      break;
    case 0x9123683E:  // btrfs
      f.copyOnWrite = true;
      f.reserved = BtrfsReserve(f.fd);
      break;
    case 0x2FC12FC1:  // ZFS
    case 0xCA451A4E:  // bcachefs
    case 0x3434:      // NILFS
      f.copyOnWrite = true;
      break;
    default:
      break;
  }
}

// Makes sure the disk can take `count` bytes at `offset` whole before they
// are written: a block taken in part on a copying file system could not be
// put back either, since the put-back needs new room too. False (disk full)
// with nothing written when it cannot.
bool RoomForRewrite(OpenFile& f, std::uint64_t offset, std::uint16_t count) {
  if (f.unshare) {
    if (fallocate(f.fd, FALLOC_FL_UNSHARE_RANGE, static_cast<off_t>(offset), count) == 0) {
      return true;
    }
    if (errno == ENOSPC || errno == EDQUOT) return false;
    f.unshare = false;  // not a reflink file system: blocks are rewritten in place
    return true;
  }
  if (!f.copyOnWrite) return true;
  std::uint64_t room = 0;
  return !FreeRoom(f.fd, room) || room >= count + CopyHeadroom + f.reserved;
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
  if (TornSlot == slot) TornSlot = -1;
  host::FileUnsettled = TornSlot >= 0;
  SlotUsed[slot] = false;
}

void Release(FileHandle& handle) {
  if (handle.open) {
    DropReplacement(Files[handle.slot]);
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

// A file the program may open: a regular file with a write bit (no write bit
// is read-only, as the DOS attribute is, whoever runs the program), not a
// host output, and for a name opened before the same file as then.
std::uint16_t CheckFile(const ShortString& name, const struct stat& st, bool creating = false) {
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) return 5;
  if (IsHostOutput(IdentityOf(st))) return 5;
  if (creating) return 0;  // a new file in any case
  const KnownName* known = FindKnown(name);
  if (known != nullptr && !(known->id == IdentityOf(st))) return 2;
  return 0;
}

// After taking a lock: the name must still lead to the file locked, or the
// lock guards a file that another program has already replaced.
std::uint16_t CheckStillNamed(int fd, const char* path) {
  struct stat byFd, byPath;
  if (fstat(fd, &byFd) != 0 || byFd.st_nlink == 0) return 2;
  if (stat(path, &byPath) != 0 || !(IdentityOf(byPath) == IdentityOf(byFd))) return 2;
  return 0;
}

void Install(FileHandle& handle, int slot, int fd, const struct stat& st, bool shared,
             bool linked) {
  OpenFile& f = Files[slot];
  f.fd = fd;
  f.id = IdentityOf(st);
  f.shared = shared;
  f.linked = linked || st.st_nlink > 1;
  f.failed = false;
  f.unsentFrom = f.unsentTo = 0;
  f.writeBehind = WriteBehindBytes;
  f.sizeKnown = false;
  f.knownSize = 0;
  f.sizeAskedAt = 0;
  f.oldFd = -1;
  f.path[0] = f.temp[0] = '\0';
  LearnFileSystem(f);
  SlotUsed[slot] = true;
  handle.slot = slot;
  handle.open = true;
  handle.written = false;
  handle.position = 0;
}

// OpenForUpdate on a resolved path. A file already open in this process is
// opened again as another handle on the same open file, so that it shares
// that file's lock: two locks of one process on one file would exclude each
// other.
void OpenExisting(FileHandle& handle, const ShortString& name, const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return Fail(StatusFromErrno(errno, Transfer::None));
  if (const std::uint16_t status = CheckFile(name, st); status != 0) return Fail(status);
  const int slot = FreeSlotIndex();
  if (slot == MaxOpenFiles) return Fail(4);
  const int same = OpenSlotOf(IdentityOf(st));
  if (same >= 0) {
    const int fd = fcntl(Files[same].fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Fail(StatusFromErrno(errno, Transfer::None));
    Install(handle, slot, fd, st, Files[same].shared, Files[same].linked);
    return;
  }
  bool linked = false;
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    linked = true;  // a symbolic link: read through it, but never written through
    fd = open(path, O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) return Fail(StatusFromErrno(errno, Transfer::None));
  const bool shared = !IsDataFileName(name);
  std::uint16_t status = 0;
  if (fstat(fd, &st) != 0) {
    status = StatusFromErrno(errno, Transfer::None);
  } else if ((status = CheckFile(name, st)) == 0 && !Lock(fd, !shared)) {
    status = StatusSharingViolation;
  } else if (status == 0) {
    status = CheckStillNamed(fd, path);
  }
  if (status != 0) {
    close(fd);
    return Fail(status);
  }
  Install(handle, slot, fd, st, shared, linked);
  RememberName(name, IdentityOf(st));
}

// CreateEmpty on a resolved path. The file is never reached through a
// symbolic link nor one with other names: a key written there would spoil a
// file outside the drive's folder or under another name. An existing key is
// held exclusively; where the disk has room for a second key, the new one is
// written beside it and renamed over it when closed, so that a creation that
// fails leaves the old key whole. Without that room it is cut to length 0
// and written in place.
void CreatePath(FileHandle& handle, const ShortString& name, const char* path, bool missing) {
  const int slot = FreeSlotIndex();
  if (slot == MaxOpenFiles) return Fail(4);
  if (missing) {
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(StatusFromErrno(errno, Transfer::None));
    struct stat st;
    if (fstat(fd, &st) != 0 || !Lock(fd, true)) {
      close(fd);
      return Fail(StatusSharingViolation);
    }
    Install(handle, slot, fd, st, false, false);
    Files[slot].writeBehind = NewFileWriteBehindBytes;
    RememberName(name, IdentityOf(st), true);
    return;
  }
  const int old = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (old < 0) return Fail(errno == ELOOP ? 5 : StatusFromErrno(errno, Transfer::None));
  struct stat st;
  std::uint16_t status = 0;
  if (fstat(old, &st) != 0) {
    status = StatusFromErrno(errno, Transfer::None);
  } else if (st.st_nlink > 1) {
    status = 5;
  } else if ((status = CheckFile(name, st, true)) == 0 && !Lock(old, true)) {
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
    Files[slot].writeBehind = NewFileWriteBehindBytes;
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
  Files[slot].writeBehind = NewFileWriteBehindBytes;
  RememberName(name, IdentityOf(created), true);
  OpenFile& f = Files[slot];
  f.oldFd = old;
  std::strcpy(f.path, path);
  std::strcpy(f.temp, temp);
}

// The size and link count of an open file, and nothing else: asking for its
// time stamps as well would make the kernel note that they were read, and
// every later write would then stamp the file anew. 0 links: taken from its
// folder (on Linux its reads and writes still succeed).
bool QuerySize(int fd, std::uint64_t& size, std::uint32_t& links) {
#ifdef STATX_SIZE
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_SIZE | STATX_NLINK, &sx) != 0) {
    return false;
  }
  size = sx.stx_size;
  links = sx.stx_nlink;
#else
  // A C library without statx (the browser build's), on a file system that
  // keeps no time stamps worth saving.
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  links = static_cast<std::uint32_t>(st.st_nlink);
#endif
  return true;
}

// Removes the file behind a handle from its folder, as if it had vanished.
void Vanish(FileHandle& handle) {
  char link[64];
  char target[PathBytes];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", FdOf(handle));
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n > 0) {
    target[n] = '\0';
    unlink(target);
  }
}

// Cuts the file behind a handle at the handle's position, as a program that
// takes no lock might while the run uses it.
void Cut(FileHandle& handle) {
  if (ftruncate(FdOf(handle), static_cast<off_t>(handle.position)) != 0) {
    host::Warn("--fail: cannot cut %s: %s", handle.name, std::strerror(errno));
  }
}

// The faults that happen to the file rather than to the operation.
void InjectIntoFile(FileHandle& handle, host::FaultKind fault) {
  if (fault == host::FaultKind::Vanished) Vanish(handle);
  if (fault == host::FaultKind::Cut) Cut(handle);
}

void OpenNamed(FileHandle& handle, const ShortString& name, bool create) {
  // A handle opened again on the same file keeps that open file and so its
  // lock: closing first would let another program take the file between.
  const bool wasOpen = handle.open;
  const Identity before = wasOpen ? Files[handle.slot].id : Identity{};
  char path[PathBytes];
  bool missing = false;
  std::uint16_t status = WasCut(name) ? 2 : Resolve(name, path, missing);
  if (status == 0 && missing && !create) status = 2;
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
    return Fail(fault == host::FaultKind::Vanished ? 2 : StatusGeneralFailure);
  }
  OpenNamed(handle, name, create);
  if (fault == host::FaultKind::Cut && handle.open) Cut(handle);
}

// Before the first write through a handle held shared: the file is taken
// exclusively, and a file reached through a link or with other names is
// never written (its other names would change with it).
bool ReadyToWrite(OpenFile& f) {
  if (!f.shared) return true;
  if (f.linked) {
    Fail(5);
    return false;
  }
  if (!Lock(f.fd, true)) {
    Fail(StatusSharingViolation);
    return false;
  }
  f.shared = false;
  return true;
}

// Every few MiB written, the disk is asked to start writing them out. A long
// crypt then streams to the disk as it goes instead of all at the flush at
// its end, which still waits for every byte and reports every failure.
void NoteWritten(OpenFile& f, std::uint64_t from, std::uint64_t to) {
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

std::uint16_t Transfer(FileHandle& handle, void* buffer, std::uint16_t count, bool write) {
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
    const ssize_t n =
        write ? pwrite(f.fd, bytes + done, limit - done, static_cast<off_t>(handle.position + done))
              : pread(f.fd, bytes + done, limit - done, static_cast<off_t>(handle.position + done));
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
  if (write && done > 0) NoteWritten(f, handle.position, handle.position + done);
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
  if (write) {
    if (done > 0) handle.written = true;
    // A write the disk took only in part, with no error of its own, is a full disk.
    if (done < count && !failed) Fail(StatusDiskFull);
    if (done < count) f.failed = true;
    // Until the next write through this handle, which puts the block back,
    // the file is not consistent and a break waits.
    TornSlot = done > 0 && done < count && TornSlot != handle.slot ? handle.slot : -1;
    host::FileUnsettled = TornSlot >= 0;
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
  const long operation = host::TheHost().fileOperations;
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
    if (!QuerySize(FdOf(handle), size, links)) {
      Fail(StatusFromErrno(errno, Transfer::None));
      return false;
    }
    if (links == 0) {
      Fail(2);
      return false;
    }
  } else {
    // The handles read and write at their own positions, never at the
    // descriptor's, so moving it to the end does nothing else.
    const off_t end = lseek(FdOf(handle), 0, SEEK_END);
    if (end < 0) {
      Fail(StatusFromErrno(errno, Transfer::None));
      return false;
    }
    size = static_cast<std::uint64_t>(end);
  }
  f.sizeKnown = true;
  f.knownSize = size;
  f.sizeAskedAt = operation;
  return true;
}

// A break request is acted on at the next file operation, except between a
// write that the disk took only in part and the write that puts it back.
void BreakPoint(const FileHandle* writing) {
  if (TornSlot >= 0 && writing != nullptr && writing->open && writing->slot == TornSlot) return;
  host::CheckBreak();
}

// Puts a key file written beside the old one in the old one's place, for
// good: written through, renamed over it, and the folder written through.
std::uint16_t CommitReplacement(OpenFile& f) {
  // The old key must still be the file of that name: what another program
  // put there meanwhile is not replaced.
  struct stat old, now;
  if (fstat(f.oldFd, &old) != 0 || stat(f.path, &now) != 0 ||
      !(IdentityOf(now) == IdentityOf(old))) {
    return 2;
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

}  // namespace

void OpenForUpdate(FileHandle& handle, const ShortString& name) {
  BreakPoint(nullptr);
  Open(handle, name, false);
}

void CreateEmpty(FileHandle& handle, const ShortString& name) {
  BreakPoint(nullptr);
  Open(handle, name, true);
}

std::uint16_t ReadBlock(FileHandle& handle, void* buffer, std::uint16_t count) {
  BreakPoint(nullptr);
  return Transfer(handle, buffer, count, false);
}

void ReadExact(FileHandle& handle, void* buffer, std::uint16_t count) {
  BreakPoint(nullptr);
  const std::uint16_t before = PendingFileStatus;
  PendingFileStatus = 0;
  const std::uint16_t done = Transfer(handle, buffer, count, false);
  if (PendingFileStatus == 0) {
    PendingFileStatus = before;
    if (done < count) Fail(StatusShortRead);
  }
}

void WriteExact(FileHandle& handle, const void* buffer, std::uint16_t count) {
  BreakPoint(&handle);
  Transfer(handle, const_cast<void*>(buffer), count, true);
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
  if (fault != host::FaultKind::None && fault != host::FaultKind::Vanished &&
      fault != host::FaultKind::Cut) {
    status = StatusWriteFault;
  } else if (QuerySize(f.fd, size, links) && links == 0) {
    status = 2;  // what was written went with the file
  } else if (handle.written && fsync(f.fd) != 0 && errno != EINVAL) {
    status = StatusFromErrno(errno, Transfer::Write);
  }
  if (f.oldFd >= 0 && status == 0 && !f.failed) status = CommitReplacement(f);
  DropReplacement(f);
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

bool SameFile(FileHandle& a, FileHandle& b) {
  if (!a.open || !b.open) return false;
  struct stat sa, sb;
  if (fstat(FdOf(a), &sa) != 0 || fstat(FdOf(b), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace host {

volatile std::sig_atomic_t FileUnsettled = 0;

bool InitFiles(const Options& options, std::string& error) {
  // A root is read only once its drive is mapped, and mapping writes it:
  // the 26 roots of PATH_MAX bytes are left untouched (not faulted in) here.
  std::memset(DriveMapped, 0, sizeof DriveMapped);
  KnownCount = 0;
  OutputCount = 0;
  NextOutput = 0;
  TornSlot = -1;
  FileUnsettled = 0;
  auto map = [&error](char drive, const char* folder) {
    char real[PathBytes];
    if (realpath(folder, real) == nullptr || !IsDirectory(real)) {
      error = std::string("--mount: ") + folder + " is not a folder";
      return false;
    }
    std::strcpy(DriveRoot[drive - 'A'], std::strcmp(real, "/") == 0 ? "" : real);
    DriveMapped[drive - 'A'] = true;
    return true;
  };
  if (!map('A', ".") || !map('Z', "/")) return false;
  std::strcpy(DriveRoot['C' - 'A'], DriveRoot[0]);  // the current folder too
  DriveMapped['C' - 'A'] = true;
  for (const Mount& m : options.mounts) {
    if (!map(m.drive, m.folder.c_str())) return false;
  }
  return true;
}

bool IsProgramFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  const Identity id = IdentityOf(st);
  if (OpenSlotOf(id) >= 0) return true;
  auto names = [&id](const ShortString& name) {
    char path[PathBytes];
    bool missing = false;
    struct stat found;
    return Resolve(name, path, missing) == 0 && !missing && stat(path, &found) == 0 &&
           IdentityOf(found) == id;
  };
  // A file opened before and still there under its name (a file that was
  // removed since may have left its number to a new one).
  for (int i = 0; i < KnownCount; ++i) {
    if (Known[i].id == id && names(Known[i].name)) return true;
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

void DropNewKeysNow() {
  for (int i = 0; i < MaxOpenFiles; ++i) {
    if (SlotUsed[i] && Files[i].oldFd >= 0 && Files[i].temp[0] != '\0') unlink(Files[i].temp);
  }
}

void CloseAllFiles() {
  for (int i = 0; i < MaxOpenFiles; ++i) {
    if (SlotUsed[i]) {
      // A key written beside the old one is complete only when closed by
      // the program: here it is dropped and the old one stays.
      DropReplacement(Files[i]);
      fsync(Files[i].fd);
      close(Files[i].fd);
      FreeSlot(i);
    }
  }
}

}  // namespace host
}  // namespace mirelok
