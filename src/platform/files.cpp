// DOS files on host folders. Drive letters map to folders; a DOS name is
// resolved component by component without regard to case; every failure is
// stored as a status code for the program to take when it chooses.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
int OpenFds[MaxOpenFiles];
bool SlotUsed[MaxOpenFiles];
std::uint16_t PendingFileStatus = 0;

void Fail(std::uint16_t status) {
  PendingFileStatus = status;
}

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

// The folder entry of `dir` that matches `name`: the exact name first, else
// the first entry equal to it without regard to the case of a to z. Returns
// 0 when found, 2 when not, or the status of a folder that cannot be read.
std::uint16_t FindEntry(const char* dir, const char* name, char* out) {
  char hostName[PathBytes];
  if (!HostName(name, hostName) || !JoinPath(dir, hostName, out)) return 3;
  struct stat st;
  if (lstat(out, &st) == 0) return 0;
  DIR* d = opendir(dir[0] != '\0' ? dir : "/");
  if (d == nullptr) return errno == EMFILE || errno == ENFILE ? 4 : 2;
  bool found = false;
  while (const dirent* e = readdir(d)) {
    if (SameDosName(e->d_name, name)) {
      found = JoinPath(dir, e->d_name, out);
      break;
    }
  }
  closedir(d);
  return found ? 0 : 2;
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
  return h.options.failKind;
}

int FdOf(const FileHandle& handle) {
  return OpenFds[handle.slot];
}

void Release(FileHandle& handle) {
  if (handle.open) {
    close(FdOf(handle));
    SlotUsed[handle.slot] = false;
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

// Opens `path` on a free slot; a file whose permission bits allow no
// writing is read-only, as the DOS attribute is, whoever runs the program.
void OpenPath(FileHandle& handle, const char* path, bool create) {
  int slot = 0;
  while (slot < MaxOpenFiles && SlotUsed[slot]) ++slot;
  if (slot == MaxOpenFiles) return Fail(4);
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0)) return Fail(5);
  if (!exists && !create) return Fail(2);
  int flags = O_RDWR | O_CLOEXEC;
  // The only file the program creates is the key file: secret material.
  if (create) flags |= exists ? O_TRUNC : O_CREAT | O_EXCL;
  const int fd = open(path, flags, 0600);
  if (fd < 0) return Fail(StatusFromErrno(errno, Transfer::None));
  if (create && exists) fchmod(fd, 0600);
  OpenFds[slot] = fd;
  SlotUsed[slot] = true;
  handle.slot = slot;
  handle.open = true;
  handle.written = false;
  handle.position = 0;
}

void Open(FileHandle& handle, const ShortString& name, bool create) {
  Release(handle);
  RecordName(handle, name);
  const host::FaultKind fault = InjectedFault();
  if (fault != host::FaultKind::None) {
    return Fail(fault == host::FaultKind::Vanished ? 2 : StatusGeneralFailure);
  }
  char path[PathBytes];
  bool missing = false;
  const std::uint16_t status = Resolve(name, path, missing);
  if (status != 0) return Fail(status);
  if (missing && !create) return Fail(2);
  OpenPath(handle, path, create);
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

std::uint16_t Transfer(FileHandle& handle, void* buffer, std::uint16_t count, bool write) {
  if (!handle.open) {
    Fail(StatusNotOpen);
    return 0;
  }
  const host::FaultKind fault = InjectedFault();
  if (fault == host::FaultKind::Vanished) Vanish(handle);
  if (fault == host::FaultKind::DeviceError) {
    Fail(write ? StatusWriteFault : StatusReadFault);
    return 0;
  }
  if (count == 0) return 0;
  std::uint16_t limit = count;
  if (fault == host::FaultKind::DiskFull) limit = 0;
  if (fault == host::FaultKind::ShortWrite) limit = static_cast<std::uint16_t>(count / 2);
  std::uint16_t done = 0;
  bool failed = false;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (done < limit) {
    const ssize_t n = write ? pwrite(FdOf(handle), bytes + done, limit - done,
                                     static_cast<off_t>(handle.position + done))
                            : pread(FdOf(handle), bytes + done, limit - done,
                                    static_cast<off_t>(handle.position + done));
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
  handle.position += done;
  if (write) {
    if (done > 0) handle.written = true;
    // A write the disk took only in part, with no error of its own, is a full disk.
    if (done < count && !failed) Fail(StatusDiskFull);
  }
  return done;
}

bool Stat(FileHandle& handle, struct stat& st) {
  if (!handle.open) {
    Fail(StatusNotOpen);
    return false;
  }
  const host::FaultKind fault = InjectedFault();
  if (fault == host::FaultKind::Vanished) Vanish(handle);
  if (fault == host::FaultKind::DeviceError || fault == host::FaultKind::DiskFull ||
      fault == host::FaultKind::ShortWrite) {
    Fail(StatusGeneralFailure);
    return false;
  }
  if (fstat(FdOf(handle), &st) != 0) {
    Fail(StatusFromErrno(errno, Transfer::None));
    return false;
  }
  // A file taken from its folder while open (on Linux its reads and writes
  // still succeed) is a file that is no longer there.
  if (st.st_nlink == 0) {
    Fail(2);
    return false;
  }
  return true;
}

}  // namespace

void OpenForUpdate(FileHandle& handle, const ShortString& name) {
  Open(handle, name, false);
}

void CreateEmpty(FileHandle& handle, const ShortString& name) {
  Open(handle, name, true);
}

std::uint16_t ReadBlock(FileHandle& handle, void* buffer, std::uint16_t count) {
  host::CheckBreak();
  return Transfer(handle, buffer, count, false);
}

void ReadExact(FileHandle& handle, void* buffer, std::uint16_t count) {
  host::CheckBreak();
  const std::uint16_t before = PendingFileStatus;
  PendingFileStatus = 0;
  const std::uint16_t done = Transfer(handle, buffer, count, false);
  if (PendingFileStatus == 0) {
    PendingFileStatus = before;
    if (done < count) Fail(StatusShortRead);
  }
}

void WriteExact(FileHandle& handle, const void* buffer, std::uint16_t count) {
  host::CheckBreak();
  Transfer(handle, const_cast<void*>(buffer), count, true);
}

bool AtEndOfFile(FileHandle& handle) {
  host::CheckBreak();
  struct stat st;
  if (!Stat(handle, st)) return false;
  return handle.position >= static_cast<std::uint64_t>(st.st_size);
}

std::uint32_t FileLength(FileHandle& handle) {
  host::CheckBreak();
  struct stat st;
  if (!Stat(handle, st)) return 0;
  return static_cast<std::uint32_t>(st.st_size);
}

void CloseFile(FileHandle& handle) {
  host::CheckBreak();
  if (!handle.open) return Fail(StatusNotOpen);
  const host::FaultKind fault = InjectedFault();
  if (fault == host::FaultKind::Vanished) Vanish(handle);
  struct stat st;
  if (fault != host::FaultKind::None && fault != host::FaultKind::Vanished) {
    Fail(StatusWriteFault);
  } else if (fstat(FdOf(handle), &st) == 0 && st.st_nlink == 0) {
    Fail(2);  // what was written went with the file
  } else if (handle.written && fsync(FdOf(handle)) != 0 && errno != EINVAL) {
    Fail(StatusFromErrno(errno, Transfer::Write));
  }
  const int fd = FdOf(handle);
  SlotUsed[handle.slot] = false;
  handle.open = false;
  handle.written = false;
  if (close(fd) != 0 && errno != EINTR) Fail(StatusFromErrno(errno, Transfer::Write));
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

bool InitFiles(const Options& options, std::string& error) {
  std::memset(DriveRoot, 0, sizeof DriveRoot);
  std::memset(DriveMapped, 0, sizeof DriveMapped);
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
  if (!map('A', ".") || !map('C', ".") || !map('Z', "/")) return false;
  for (const Mount& m : options.mounts) {
    if (!map(m.drive, m.folder.c_str())) return false;
  }
  return true;
}

void CloseAllFiles() {
  for (int i = 0; i < MaxOpenFiles; ++i) {
    if (SlotUsed[i]) {
      fsync(OpenFds[i]);
      close(OpenFds[i]);
      SlotUsed[i] = false;
    }
  }
}

}  // namespace host
}  // namespace mirelok
