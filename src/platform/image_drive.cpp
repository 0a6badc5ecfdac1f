// Image drives: a FAT12, FAT16 or FAT32 disk image (a floppy dump, or a
// hard disk with an MBR partition table) mapped to a drive letter. The
// Sleuth Kit reads it: the file system's place and geometry, the entry a
// DOS name leads to and the clusters of its file. Opening a file there
// gives a handle on the image whose transfers go to the file's clusters.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <tsk/libtsk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fat_volumes.h"
#include "platform/file_layer.h"

namespace mirelok {
namespace files {
namespace {

// The Sleuth Kit on an image drive, opened afresh for each lookup: it
// keeps the sectors it read, which the run's own writes make stale.
struct Tsk {
  TSK_IMG_INFO* img = nullptr;
  TSK_FS_INFO* fs = nullptr;
  explicit Tsk(const ImageDrive& d) {
    img = fat::OpenImageFd(d.fd);
    if (img != nullptr) fs = fat::OpenFat(img, static_cast<TSK_OFF_T>(d.fat.base));
    tsk_error_reset();
  }
  ~Tsk() {
    if (fs != nullptr) tsk_fs_close(fs);
    if (img != nullptr) tsk_img_close(img);
  }
  Tsk(const Tsk&) = delete;
  Tsk& operator=(const Tsk&) = delete;
};

// What a DOS name leads to on an image drive.
struct Found {
  bool missing = false;  // the last part is not there (its folder is)
  bool inRoot = true;    // the last part's folder is the root
  bool folder = false;   // a folder, or the volume label
  std::uint64_t entryAt = 0;
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
  std::vector<std::uint32_t> clusters;
};

// The part of an entry's name DOS matches: its short name.
bool SameShortName(const TSK_FS_NAME* name, const char* part) {
  const char* shortName =
      name->shrt_name != nullptr && name->shrt_name[0] != '\0' ? name->shrt_name : name->name;
  return strcasecmp(shortName, part) == 0;
}

// The clusters of a file, from the sectors (The Sleuth Kit's blocks on
// FAT) that a walk of its file gives.
struct Runs {
  const FatGeometry* fat;
  std::vector<std::uint32_t>* clusters;
};

TSK_WALK_RET_ENUM NoteCluster(TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T sector, char*, size_t,
                              TSK_FS_BLOCK_FLAG_ENUM, void* data) {
  const Runs& runs = *static_cast<Runs*>(data);
  const FatGeometry& g = *runs.fat;
  const std::uint64_t at = std::uint64_t{sector} * g.sectorBytes + g.base;
  if (at < g.clustersAt) return TSK_WALK_CONT;
  const auto cluster = static_cast<std::uint32_t>(2 + (at - g.clustersAt) / g.clusterBytes);
  if (runs.clusters->empty() || runs.clusters->back() != cluster) runs.clusters->push_back(cluster);
  return TSK_WALK_CONT;
}

// Whether the clusters found for an entry are all the file's and all in
// the image: as many as its size needs, the first the one its entry names,
// none past the file system's end. Any other is a damaged entry, not
// written: the bytes past a short chain's end, or in clusters out of the
// file system, would land in another file or another partition.
bool WholeChain(const FatGeometry& g, const std::uint8_t entry[32], const Found& found) {
  const std::uint32_t first =
      (entry[26] | (entry[27] << 8)) | (g.bits == 32 ? (entry[20] | (entry[21] << 8)) << 16 : 0);
  const std::vector<std::uint32_t>& c = found.clusters;
  return c.size() >= (found.size + g.clusterBytes - 1) / g.clusterBytes && c[0] == first &&
         std::all_of(c.begin(), c.end(),
                     [&g](std::uint32_t n) { return n >= 2 && n <= g.lastCluster; });
}

// Where The Sleuth Kit's metadata address of a FAT entry lies: it numbers
// the entries from 3 on, sector by sector from the one after the FATs.
std::uint64_t EntryOffset(const FatGeometry& g, TSK_INUM_T inum) {
  const std::uint64_t perSector = g.sectorBytes / 32;
  const std::uint64_t firstData = g.fatAt + std::uint64_t{g.fatCount} * g.fatBytes;
  return firstData + (inum - 3) / perSector * g.sectorBytes + (inum - 3) % perSector * 32;
}

// The 11 bytes of a directory entry's name, upper case; false for a name
// DOS would not take.
bool ShortNameOf(const char* name, char out[11]) {
  std::memset(out, ' ', 11);
  const char* dot = std::strrchr(name, '.');
  const std::size_t base = dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
  const std::size_t ext = dot ? std::strlen(dot + 1) : 0;
  if (base == 0 || base > 8 || ext > 3) return false;
  auto put = [](const char* from, std::size_t n, char* to) {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(from[i]);
      if (c <= ' ' || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) return false;
      to[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return true;
  };
  return put(name, base, out) && (ext == 0 || put(dot + 1, ext, out + 8));
}

// Finds the entry of `rest` (the name after its drive) in the image, as
// folder drives resolve names: part by part, without regard to case.
std::uint16_t Lookup(const ImageDrive& d, const char* rest, Found& out) {
  Tsk tsk(d);
  if (tsk.fs == nullptr) return StatusDriveNotReady;
  std::vector<TSK_INUM_T> folders{tsk.fs->root_inum};
  if (*rest == '\\') ++rest;  // every drive's current folder is its root
  if (*rest == '\0') return StatusFileNotFound;
  while (*rest != '\0') {
    const char* end = std::strchr(rest, '\\');
    const std::size_t length = end ? static_cast<std::size_t>(end - rest) : std::strlen(rest);
    const bool last = end == nullptr || end[1] == '\0';
    char part[256];
    std::memcpy(part, rest, length);
    part[length] = '\0';
    rest = end ? end + 1 : rest + length;
    if (length == 0 || std::strpbrk(part, "*?/") != nullptr) {
      return last ? StatusFileNotFound : StatusPathNotFound;
    }
    if (std::strcmp(part, ".") == 0 || std::strcmp(part, "..") == 0) {
      if (part[1] == '.' && folders.size() == 1) return StatusPathNotFound;
      if (part[1] == '.') folders.pop_back();
      if (last) return StatusFileNotFound;
      continue;
    }
    TSK_FS_DIR* dir = tsk_fs_dir_open_meta(tsk.fs, folders.back());
    if (dir == nullptr) {
      tsk_error_reset();
      return StatusReadFault;
    }
    bool found = false;
    for (std::size_t i = 0; i < tsk_fs_dir_getsize(dir) && !found; ++i) {
      TSK_FS_FILE* file = tsk_fs_dir_get(dir, i);
      if (file == nullptr) continue;
      const TSK_FS_NAME* name = file->name;
      const bool kind = name != nullptr && (name->flags & TSK_FS_NAME_FLAG_ALLOC) != 0 &&
                        (name->type == TSK_FS_NAME_TYPE_REG || name->type == TSK_FS_NAME_TYPE_DIR);
      if (kind && SameShortName(name, part)) {
        found = true;
        out.folder = name->type == TSK_FS_NAME_TYPE_DIR;
        if (!last && out.folder) folders.push_back(name->meta_addr);
        if (last) {
          out.entryAt = EntryOffset(d.fat, name->meta_addr);
          std::uint8_t entry[32];
          char name83[11];
          // The entry found there must be the one named, or the numbering
          // is not what this expects, and in the file system: nothing is
          // written.
          if (out.entryAt + 32 > ClusterOffset(d.fat, d.fat.lastCluster + 1, 0) ||
              pread(d.fd, entry, sizeof entry, static_cast<off_t>(out.entryAt)) != 32 ||
              !ShortNameOf(part, name83) || std::memcmp(entry, name83, 11) != 0) {
            tsk_fs_file_close(file);
            tsk_fs_dir_close(dir);
            return StatusReadFault;
          }
          out.attributes = entry[11];
          out.folder = out.folder || (entry[11] & 0x18) != 0;
          out.size =
              entry[28] | (entry[29] << 8) | (entry[30] << 16) | (std::uint64_t{entry[31]} << 24);
          if (!out.folder && out.size > 0) {
            Runs runs{&d.fat, &out.clusters};
            tsk_fs_file_walk(file,
                             static_cast<TSK_FS_FILE_WALK_FLAG_ENUM>(TSK_FS_FILE_WALK_FLAG_AONLY |
                                                                     TSK_FS_FILE_WALK_FLAG_SLACK),
                             NoteCluster, &runs);
            tsk_error_reset();
            if (!WholeChain(d.fat, entry, out)) {
              tsk_fs_file_close(file);
              tsk_fs_dir_close(dir);
              return StatusReadFault;
            }
          }
        }
      }
      tsk_fs_file_close(file);
    }
    tsk_fs_dir_close(dir);
    if (!found) {
      if (!last) return StatusPathNotFound;
      out.missing = true;
      out.inRoot = folders.size() == 1;
      return 0;
    }
    if (!last && !out.folder) return StatusPathNotFound;
  }
  return 0;
}

// Takes the image's lock, or makes it exclusive; never lowers it. Drives
// on one image (two of its partitions, or one mounted twice) share its open
// file and so its lock.
bool LockImage(ImageDrive& d, bool exclusive) {
  const int want = exclusive ? 2 : 1;
  int level = 0;
  for (const ImageDrive& other : ImageDrives) {
    if (other.mapped && other.id == d.id) level = std::max(level, other.lockLevel);
  }
  if (level >= want) return true;
  if (!Lock(d.fd, exclusive)) return false;
  for (ImageDrive& other : ImageDrives) {
    if (other.mapped && other.id == d.id) other.lockLevel = want;
  }
  return true;
}

int FreeImageFile() {
  for (int i = 0; i < MaxOpenFiles; ++i) {
    if (!ImageFiles[i].used) return i;
  }
  return -1;
}

// A new key's clusters: fresh ones beside the old key where the image has
// room for both, else the old key's own and as many free ones as it lacks;
// false when even that is too few, before anything is written.
bool PlanKey(const ImageDrive& d, ImageFile& file) {
  std::vector<std::uint8_t> fat;
  if (!LoadFat(d, fat)) return false;
  const std::size_t need =
      static_cast<std::size_t>((NewKeyRoom + d.fat.clusterBytes - 1) / d.fat.clusterBytes);
  std::vector<std::uint32_t> free = FreeClusters(d, fat, need);
  if (free.size() >= need) {
    file.clusters = free;
    file.fresh = true;
    return true;
  }
  if (free.size() + file.diskClusters.size() < need) return false;
  file.clusters = file.diskClusters;
  file.clusters.resize(std::min(need, file.clusters.size()));
  for (std::size_t i = 0; file.clusters.size() < need; ++i) file.clusters.push_back(free[i]);
  return true;
}

// The geometry of the FAT file system at `base`, from its boot sector's
// parameter block (The Sleuth Kit has found it to be one), held to the
// `end` of its partition or image: a parameter block that claims more
// (a cut image, or a file system larger than its partition) gives the
// clusters past there to no file and takes none of them for a new one, as
// they are another partition's or not there; false when even the FATs and
// the root folder do not fit.
bool ReadGeometry(int fd, std::uint64_t base, std::uint64_t end, FatGeometry& g) {
  std::uint8_t b[512];
  if (pread(fd, b, sizeof b, static_cast<off_t>(base)) != 512) return false;
  auto u16 = [&b](int at) { return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8); };
  auto u32 = [&u16](int at) { return u16(at) | (u16(at + 2) << 16); };
  g.base = base;
  g.sectorBytes = u16(11);
  const std::uint32_t perCluster = b[13];
  const std::uint32_t reserved = u16(14);
  g.fatCount = b[16];
  g.rootEntries = u16(17);
  const std::uint32_t total = u16(19) != 0 ? u16(19) : u32(32);
  const std::uint32_t perFat = u16(22) != 0 ? u16(22) : u32(36);
  if (g.sectorBytes < 512 || perCluster == 0 || g.fatCount == 0 || perFat == 0) return false;
  g.clusterBytes = g.sectorBytes * perCluster;
  g.fatAt = base + std::uint64_t{reserved} * g.sectorBytes;
  g.fatBytes = std::uint64_t{perFat} * g.sectorBytes;
  g.rootAt = g.fatAt + g.fatCount * g.fatBytes;
  const std::uint64_t rootSectors =
      (std::uint64_t{g.rootEntries} * 32 + g.sectorBytes - 1) / g.sectorBytes;
  g.clustersAt = g.rootAt + rootSectors * g.sectorBytes;
  const std::uint64_t firstCluster = reserved + g.fatCount * std::uint64_t{perFat} + rootSectors;
  if (total <= firstCluster) return false;
  if (g.clustersAt > end) return false;
  const std::uint64_t held = (end - g.clustersAt) / g.clusterBytes;
  g.lastCluster = static_cast<std::uint32_t>(
      std::min<std::uint64_t>((total - firstCluster) / perCluster, held) + 1);
  if (g.rootEntries == 0) {  // FAT32
    g.rootCluster = u32(44);
    // The FSInfo sector lies among the reserved ones, or is not kept.
    const std::uint32_t info = u16(48);
    if (info != 0 && info < reserved) g.fsInfoAt = base + std::uint64_t{info} * g.sectorBytes;
  }
  return true;
}

}  // namespace

int ImageDriveOf(const ShortString& name) {
  int drive = 'C' - 'A';
  if (name.len >= 2 && name.ch[1] == ':') {
    char letter = name.ch[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z') return -1;
    drive = letter - 'A';
  }
  return ImageDrives[drive].mapped ? drive : -1;
}

void OpenOnImage(FileHandle& handle, const ShortString& name, int drive, bool create) {
  ImageDrive& d = ImageDrives[drive];
  char dosName[256];
  int length = 0;
  while (length < name.len && name.ch[length] != '\0') {
    dosName[length] = name.ch[length];
    ++length;
  }
  dosName[length] = '\0';
  const char* rest = length >= 2 && dosName[1] == ':' ? dosName + 2 : dosName;
  Found found;
  std::uint16_t status = WasCut(name) ? StatusFileNotFound : Lookup(d, rest, found);
  if (status == 0 && found.missing && !create) status = StatusFileNotFound;
  const Identity id{d.id.dev, d.id.ino, found.entryAt + 1};
  // A handle opened again on the same file keeps it, as on a folder drive.
  if (status == 0 && !found.missing && handle.open && !create && Files[handle.slot].id == id &&
      !found.folder && (found.attributes & 0x01) == 0) {
    RecordName(handle, name);
    handle.position = 0;
    return;
  }
  Release(handle);
  RecordName(handle, name);
  if (status != 0) return Fail(status);
  if (found.folder) return Fail(StatusAccessDenied);
  // Read-only: the file's attribute, or an image that cannot be written.
  // The file is named inside its image, IMAGE::\NAME.
  const bool attribute = (found.attributes & 0x01) != 0;
  if (attribute || !d.writable) {
    NoteReadOnly(d.path,
                 attribute ? "its read-only attribute is set in the image" : d.readOnlyReason);
    if (ReadOnlyReason[0] != '\0') {
      std::snprintf(ReadOnlyPath, sizeof ReadOnlyPath, "%s::%s%s", d.path,
                    rest[0] == '\\' ? "" : "\\", rest);
    }
    return Fail(StatusAccessDenied);
  }
  const int slot = FreeSlotIndex();
  if (slot == MaxOpenFiles) return Fail(StatusNoHandleLeft);
  const bool exclusive = create || IsDataFileName(name);
  if (!LockImage(d, exclusive)) return Fail(StatusSharingViolation);
  std::vector<std::uint8_t> fat;
  Identity entry = id;
  const int same = found.missing ? -1 : OpenSlotOf(id);
  if (same >= 0 && create) return Fail(StatusSharingViolation);
  int index = same >= 0 ? Files[same].image : FreeImageFile();
  if (index < 0) return Fail(StatusNoHandleLeft);
  if (same < 0) {
    ImageFile file{};
    file.used = true;
    file.drive = drive;
    file.entryAt = found.entryAt;
    file.exists = !found.missing;
    file.size = file.diskSize = found.size;
    file.clusters = file.diskClusters = found.clusters;
    file.growable = !create;
    if (found.missing) {
      // A new file: in the root folder only, where the key is made.
      const char* last = std::strrchr(rest, '\\');
      if (!found.inRoot || !ShortNameOf(last ? last + 1 : rest, file.name83) || !LoadFat(d, fat) ||
          (file.entryAt = FreeRootEntry(d, fat)) == 0) {
        return Fail(StatusAccessDenied);
      }
      entry.entry = file.entryAt + 1;
    }
    if (create) {
      if (!PlanKey(d, file)) return Fail(StatusDiskFull);
      file.size = 0;
      file.written = true;  // cut to nothing, as the key is made anew
    }
    ImageFiles[index] = file;
  }
  const int fd = fcntl(d.fd, F_DUPFD_CLOEXEC, 0);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    if (same < 0) ImageFiles[index] = ImageFile{};
    return Fail(StatusFromErrno(error, Transfer::None));
  }
  st.st_size = static_cast<off_t>(ImageFiles[index].size);
  st.st_nlink = 1;
  ++ImageFiles[index].refs;
  Install(handle, slot, fd, st, !exclusive, false);
  OpenFile& f = Files[slot];
  f.id = entry;
  f.image = index;
  f.unshare = false;
  f.mostSize = ImageFiles[index].size;
  f.dataFile = IsDataFileName(name);
  if (create) StartWriteBehind(f, NewFileWriteBehindBytes, false);
  RememberName(name, entry, create);
}

bool MountImage(char letter, const char* path, int partition, std::string& error) {
  ImageDrive& d = ImageDrives[letter - 'A'];
  if (d.mapped) close(d.fd);
  d = ImageDrive{};
  const std::string at = std::string("--mount: ") + path;
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  d.writable = fd >= 0;
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    d.readOnlyReason = errno == EROFS ? "the disk image is on a read-only file system"
                                      : "this user may not write the disk image";
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  }
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    error = at + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    error = at + " is neither a folder nor a disk image file";
    return false;
  }
  if ((st.st_mode & 0222) == 0 && d.writable) {
    d.writable = false;  // as a file without write bits is read-only to the program
    d.readOnlyReason = "the disk image's mode lets no one write it";
  }
  d.id = IdentityOf(st);
  for (const ImageDrive& other : ImageDrives) {
    if (&other == &d || !other.mapped || !(other.id == d.id)) continue;
    // The image mapped already: one open file for both, so that their
    // locks are one.
    const int same = fcntl(other.fd, F_DUPFD_CLOEXEC, 0);
    if (same >= 0) {
      close(fd);
      fd = same;
      d.writable = other.writable;
      d.readOnlyReason = other.readOnlyReason;
    }
    break;
  }
  d.fd = fd;
  d.partition = partition;
  std::snprintf(d.path, sizeof d.path, "%s", path);
  TSK_IMG_INFO* img = fat::OpenImageFd(fd);
  tsk_error_reset();
  std::vector<fat::Volume> volumes;
  if (img != nullptr) volumes = fat::FatVolumes(img);
  const fat::Volume* chosen = nullptr;
  for (const fat::Volume& v : volumes) {
    if (chosen == nullptr && (partition == 0 || v.partition == partition)) chosen = &v;
  }
  if (chosen != nullptr &&
      (chosen->fs->ftype & (TSK_FS_TYPE_FAT12 | TSK_FS_TYPE_FAT16 | TSK_FS_TYPE_FAT32)) != 0) {
    const TSK_OFF_T end = std::min<TSK_OFF_T>(chosen->offset + chosen->length, st.st_size);
    d.mapped = ReadGeometry(fd, static_cast<std::uint64_t>(chosen->offset),
                            static_cast<std::uint64_t>(end), d.fat);
    d.fat.bits = chosen->fs->ftype == TSK_FS_TYPE_FAT12   ? 12
                 : chosen->fs->ftype == TSK_FS_TYPE_FAT16 ? 16
                                                          : 32;
  }
  for (const fat::Volume& v : volumes) tsk_fs_close(v.fs);
  if (img != nullptr) tsk_img_close(img);
  if (d.mapped) return true;
  // Why not: a DOS 1.x floppy (160 KB to 360 KB, its FAT starting with the
  // media byte right after a boot sector without a parameter block), a
  // partition that is not there, or no FAT file system at all.
  std::uint8_t head[513] = {};
  const bool read = pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
  const bool oldSize =
      st.st_size == 163840 || st.st_size == 184320 || st.st_size == 327680 || st.st_size == 368640;
  close(fd);
  d = ImageDrive{};
  if (read && oldSize && head[512] >= 0xFC && !(head[510] == 0x55 && head[511] == 0xAA)) {
    error = at +
            " is a DOS 1.x floppy without a BIOS parameter block, which this program does not "
            "read; copy its files to a folder, or to an image made with mkfs.fat, and mount that";
  } else if (partition != 0 && !volumes.empty()) {
    error = at + " has no FAT partition " + std::to_string(partition) + " in its partition table";
  } else {
    error = at + " is neither a folder nor a disk image with a FAT12, FAT16 or FAT32 file system";
  }
  return false;
}

}  // namespace files
}  // namespace mirelok
