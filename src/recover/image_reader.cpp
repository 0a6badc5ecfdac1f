// The module that reads disk images for the recovery tool through The
// Sleuth Kit (mirelok1-recover-images.so): the files of every FAT file
// system in an image, deleted ones too, and the bytes of one of them. The
// tool loads it only for a file that starts as an image does (see
// image.cpp), so that a search of other files starts without the forty
// libraries The Sleuth Kit links; it needs no symbol of the tool.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tsk/libtsk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/fat_volumes.h"
#include "recover/walk.h"

namespace mirelok::recover {
namespace {

// An image opened for The Sleuth Kit, through a descriptor of our own that
// holds a shared lock while the image is read (mirelok1 holds an image it
// writes with an exclusive one) and that names the file TSK opens, so that
// a name replaced meanwhile is not read in its place.
class Image {
 public:
  ~Image() { Close(); }

  bool Open(const std::string& path, std::string& error) {
    Close();
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
      error = std::strerror(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      error = "is not a regular file";
      return false;
    }
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd_, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
      error =
          "in use by another program (a mirelok1 run?): not read; try again when it has finished";
      return false;
    }
    img_ = fat::OpenImageFd(fd_);
    if (img_ == nullptr) {
      error = tsk_error_get() != nullptr ? tsk_error_get() : "cannot be read as a disk image";
      return false;
    }
    return true;
  }

  void Close() {
    if (img_ != nullptr) tsk_img_close(img_);
    img_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  TSK_IMG_INFO* img() const { return img_; }

 private:
  int fd_ = -1;
  TSK_IMG_INFO* img_ = nullptr;
};

using fat::FatVolumes;
using fat::OpenFat;
using fat::Volume;

// A name as DOS has it: the short name where the entry has a long one too;
// a deleted entry's first letter, overwritten when it was deleted, as '?'.
std::string DosName(const TSK_FS_NAME* name, bool deleted) {
  std::string out =
      name->shrt_name != nullptr && name->shrt_name[0] != '\0' ? name->shrt_name : name->name;
  if (deleted && !out.empty() && (out[0] == '_' || static_cast<unsigned char>(out[0]) == 0xE5)) {
    out[0] = '?';
  }
  return out;
}

struct Walker {
  const std::string& image;
  std::string mirrorTop;
  std::string top;  // IMAGE:: or IMAGE,partition=N::
  TSK_FS_INFO* fs;
  TSK_OFF_T offset;
  std::vector<Entry>& out;
  std::set<TSK_INUM_T> seen;

  void Folder(TSK_INUM_T inum, const std::string& dos, const std::string& mirror, bool deleted,
              int depth) {
    if (depth > 32 || !seen.insert(inum).second) return;
    TSK_FS_DIR* dir = tsk_fs_dir_open_meta(fs, inum);
    if (dir == nullptr) {
      Entry e{top + dos, mirror, "", "", true};
      e.error = std::string("its folder cannot be read: ") +
                (tsk_error_get() != nullptr ? tsk_error_get() : "unknown error");
      tsk_error_reset();
      out.push_back(std::move(e));
      return;
    }
    for (std::size_t i = 0; i < tsk_fs_dir_getsize(dir); ++i) {
      TSK_FS_FILE* file = tsk_fs_dir_get(dir, i);
      if (file == nullptr) {
        tsk_error_reset();
        continue;
      }
      const TSK_FS_NAME* name = file->name;
      if (name != nullptr && std::strcmp(name->name, ".") != 0 &&
          std::strcmp(name->name, "..") != 0) {
        const bool gone = deleted || (name->flags & TSK_FS_NAME_FLAG_UNALLOC) != 0;
        const std::string part = DosName(name, gone);
        std::string safe = part;  // the copy's name: no '?' in it
        if (!safe.empty() && safe[0] == '?') safe[0] = '_';
        const std::string childDos = dos + "\\" + part;
        const std::string childMirror =
            mirror + "/" + safe + (gone && name->type != TSK_FS_NAME_TYPE_DIR ? ".deleted" : "");
        if (name->type == TSK_FS_NAME_TYPE_DIR) {
          Folder(name->meta_addr, childDos, childMirror, gone, depth + 1);
        } else if (name->type == TSK_FS_NAME_TYPE_REG) {
          Entry e{top + childDos, childMirror, "", "", true};
          e.image = image;
          e.imageOffset = offset;
          e.inode = name->meta_addr;
          e.deleted = gone;
          out.push_back(std::move(e));
        }
        // The Sleuth Kit's own entries ($MBR, $FAT1, orphans) are no files.
      }
      tsk_fs_file_close(file);
    }
    tsk_fs_dir_close(dir);
  }
};

TSK_WALK_RET_ENUM NoteTaken(TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T, char*, size_t,
                            TSK_FS_BLOCK_FLAG_ENUM flags, void* taken) {
  if ((flags & TSK_FS_BLOCK_FLAG_ALLOC) != 0) {
    *static_cast<bool*>(taken) = true;
    return TSK_WALK_STOP;
  }
  return TSK_WALK_CONT;
}

bool WalkImage(const std::string& path, const std::string& mirror, std::vector<Entry>& out) {
  Image image;
  std::string error;
  if (!image.Open(path, error)) return false;
  const std::vector<Volume> volumes = FatVolumes(image.img());
  for (const Volume& v : volumes) {
    const std::string suffix = v.partition == 0 ? "" : ",partition=" + std::to_string(v.partition);
    Walker walker{path,
                  mirror + (v.partition == 0 ? "" : "/" + suffix.substr(1)),
                  path + suffix + "::",
                  v.fs,
                  v.offset,
                  out,
                  {}};
    walker.Folder(v.fs->root_inum, "", walker.mirrorTop, false, 0);
    tsk_fs_close(v.fs);
  }
  return !volumes.empty();
}

int ExtractImageFile(const Entry& entry, std::string& error) {
  Image image;
  if (!image.Open(entry.image, error)) return -1;
  TSK_FS_INFO* fs = OpenFat(image.img(), entry.imageOffset);
  if (fs == nullptr) {
    error = "the image no longer holds the file system it held";
    return -1;
  }
  int out = -1;
  TSK_FS_FILE* file = tsk_fs_file_open_meta(fs, nullptr, entry.inode);
  if (file == nullptr || file->meta == nullptr) {
    error = "no longer in the image";
  } else {
    bool taken = false;
    if (entry.deleted) {
      tsk_fs_file_walk(file, TSK_FS_FILE_WALK_FLAG_AONLY, NoteTaken, &taken);
    }
    if (taken) {
      error = "deleted, and its clusters have since been taken by another file: not read";
    } else if ((out = memfd_create("mirelok1-recover", MFD_CLOEXEC)) < 0) {
      error = std::strerror(errno);
    } else {
      char buffer[65536];
      const TSK_OFF_T size = file->meta->size;
      for (TSK_OFF_T at = 0; at < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<TSK_OFF_T>(size - at, sizeof buffer));
        const ssize_t got = tsk_fs_file_read(file, at, buffer, want, TSK_FS_FILE_READ_FLAG_NONE);
        if (got <= 0 || write(out, buffer, static_cast<std::size_t>(got)) != got) {
          error = got <= 0 ? "its clusters cannot be read from the image" : std::strerror(errno);
          close(out);
          out = -1;
          break;
        }
        at += got;
      }
    }
  }
  tsk_error_reset();
  if (file != nullptr) tsk_fs_file_close(file);
  tsk_fs_close(fs);
  return out;
}

}  // namespace
}  // namespace mirelok::recover

extern "C" [[gnu::visibility("default")]] bool MirelokWalkImage(
    const std::string& path, const std::string& mirror, std::vector<mirelok::recover::Entry>& out) {
  return mirelok::recover::WalkImage(path, mirror, out);
}

extern "C" [[gnu::visibility("default")]] int MirelokExtractImageFile(
    const mirelok::recover::Entry& entry, std::string& error) {
  return mirelok::recover::ExtractImageFile(entry, error);
}
