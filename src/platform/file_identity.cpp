// Which file a name or a handle is: a file is known by its device and
// number, names opened before must find the same file again, host outputs
// are kept apart from the program's files, and locks are taken as DOS file
// sharing held them.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>

#include "platform/file_layer.h"

namespace mirelok {
namespace files __attribute__((visibility("hidden"))) {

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

  void ForgetFiles() {
    KnownCount = 0;
    OutputCount = 0;
    NextOutput = 0;
  }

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

}  // namespace )

using namespace files;

bool SameFile(FileHandle& a, FileHandle& b) {
  if (!a.open || !b.open) return false;
  struct stat sa, sb;
  if (fstat(FdOf(a), &sa) != 0 || fstat(FdOf(b), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace host {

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

}  // namespace host
}  // namespace mirelok
