#include "recover/copy_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include "recover/names.h"

namespace mirelok::recover {
namespace {

// The temporary file of a restore in progress, removed by a signal: its
// folder and its name there.
volatile std::sig_atomic_t PendingFolder = -1;
char PendingTemp[32];

void RemovePendingAndExit(int sig) {
  if (PendingTemp[0] != '\0') unlinkat(PendingFolder, PendingTemp, 0);
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir + (dir.back() == '/' ? "" : "/") + name;
}

// Makes the folders of `path` that are missing, following what the user
// named; the folders that gain an entry are added to `changed`.
bool MakeFolders(const std::string& path, std::set<std::string>& changed, std::string& error) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0777) == 0) {
      changed.insert(DirName(dir));
    } else if (errno != EEXIST) {
      error = dir + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

// Opens the folder `part` of the open folder `dir`, made when it is
// missing, never through a link; -1 with `error` set.
int OpenBeneath(int dir, const std::string& part, const std::string& shown,
                std::set<std::string>& changed, std::string& error) {
  if (mkdirat(dir, part.c_str(), 0777) == 0) {
    changed.insert(DirName(shown));
  } else if (errno != EEXIST) {
    error = shown + ": " + std::strerror(errno);
    return -1;
  }
  const int fd = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int failed = errno;
  struct stat st {};
  if (fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    error = shown + ": a symbolic link inside the output folder, not followed";
  } else {
    error = shown + ": " + std::strerror(failed);
  }
  return -1;
}

}  // namespace

bool CopyFile::Create(const std::string& root, const std::string& path,
                      std::set<std::string>& changed, std::string& error) {
  shown_ = Join(root, path);
  name_ = BaseName(path);
  if (name_.empty()) {
    error = shown_ + ": " + std::strerror(EISDIR);
    return false;
  }
  // The folder of the copy, from the one the user named.
  const std::string top = root.empty() ? DirName(path) : root;
  if (!top.empty() && !MakeFolders(top, changed, error)) return false;
  dir_ = open(top.empty() ? "." : top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) {
    error = (top.empty() ? "." : top) + ": " + std::strerror(errno);
    return false;
  }
  if (!root.empty()) {
    std::string at = root;
    const std::string folders = DirName(path);
    for (std::size_t i = 0; !folders.empty() && i <= folders.size();) {
      const std::size_t slash = std::min(folders.find('/', i), folders.size());
      const std::string part = folders.substr(i, slash - i);
      i = slash + 1;
      if (part.empty()) continue;
      at = Join(at, part);
      const int next = OpenBeneath(dir_, part, at, changed, error);
      if (next < 0) return false;
      close(dir_);
      dir_ = next;
    }
  }
  changed.insert(DirName(shown_));
#ifdef O_TMPFILE
  fd_ = openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
#endif
  // A short name of its own beside the copy, so that a name of the longest
  // length still fits.
  std::random_device random;
  for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
    char temp[sizeof PendingTemp];
    std::snprintf(temp, sizeof temp, ".mr%08x", static_cast<unsigned>(random()));
    fd_ = openat(dir_, temp, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temp_ = temp;
      PendingFolder = dir_;
      std::memcpy(PendingTemp, temp, sizeof temp);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) {
    error = shown_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CopyFile::Publish(std::string& error) {
  int r = -1;
  if (temp_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    r = linkat(AT_FDCWD, self.c_str(), dir_, name_.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    r = linkat(dir_, temp_.c_str(), dir_, name_.c_str(), 0);
    if (r != 0 && errno != EEXIST) {
      r = renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE);
      if (r == 0) temp_.clear();
    }
  }
  if (r == 0) {
    published_ = true;
    return true;
  }
  error = shown_ + ": " + std::strerror(errno) +
          (errno == EEXIST ? " (the restored copy goes to a new file)" : "");
  return false;
}

bool CopyFile::Close(std::string& error) {
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) == 0) return true;
  error = shown_ + ": cannot write: " + std::strerror(errno);
  return false;
}

void CopyFile::Unpublish() {
  if (published_) unlinkat(dir_, name_.c_str(), 0);
  published_ = false;
}

CopyFile::~CopyFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlinkat(dir_, temp_.c_str(), 0);
  PendingTemp[0] = '\0';
  if (dir_ >= 0) close(dir_);
}

void RemoveCopyOnSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, RemovePendingAndExit);
  // A write past the file-size limit (ulimit -f) fails with EFBIG and is
  // reported like a full disk, instead of ending the process with the
  // temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
}

bool SyncFolders(std::set<std::string>& folders, std::string& error) {
  bool ok = true;
  for (const std::string& dir : folders) {
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
      if (ok) error = (dir.empty() ? "." : dir) + ": cannot sync: " + std::strerror(errno);
      ok = false;
    }
    if (fd >= 0) close(fd);
  }
  folders.clear();
  return ok;
}

}  // namespace mirelok::recover
