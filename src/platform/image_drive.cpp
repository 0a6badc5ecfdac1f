// Image drives: a FAT12, FAT16 or FAT32 disk image (a floppy dump, or a
// hard disk with an MBR partition table) mapped to a drive letter. The
// Sleuth Kit reads it: the file system's place and geometry, the entry a
// DOS name leads to and the clusters of its file. Opening a file there
// gives a handle on the image whose transfers go to the file's clusters.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/fat_reader.h"
#include "platform/file_layer.h"
#include "platform/host.h"
#include "platform/modules.h"

namespace mirelok {
namespace files {
namespace {

using fat::Found;
using fat::ShortNameOf;

// The reader of FAT images, loaded with the first image mapped to a drive;
// null with the reason in `why` when its module cannot be loaded.
const fat::Reader* ImageReader(std::string& why) {
  auto* entry =
      host::ModuleFunction<const fat::Reader*()>("mirelok1-images.so", "MirelokFatReader", why);
  return entry != nullptr ? entry() : nullptr;
}

// Finds the entry of `rest` (the name after its drive) in the image.
std::uint16_t Lookup(const ImageDrive& d, const char* rest, Found& out) {
  std::string why;
  const fat::Reader* reader = ImageReader(why);
  return reader != nullptr ? reader->Lookup(d.fd, d.fat, rest, out) : StatusDriveNotReady;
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

// A damaged entry gives the program's message for a file not there, or
// that cannot be made; the user is told that it is there, and why it was
// left alone.
void WarnDamaged(const ImageDrive& d, const char* rest) {
  host::Warn(
      "%s::%s%s is in the disk image but damaged (its entry, its folder or its cluster chain "
      "does not hold together): it is not opened, and nothing is written; check a copy of the "
      "image with fsck.fat",
      d.path, rest[0] == '\\' ? "" : "\\", rest);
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
  auto u16 = [&b](int at) { return fat::Get16(b + at); };
  auto u32 = [&b](int at) { return fat::Get32(b + at); };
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
  char text[256];
  NameText(name, text);
  const char* rest = text;
  const int drive = DriveOfName(text, rest);
  return drive >= 0 && ImageDrives[drive].mapped ? drive : -1;
}

void OpenOnImage(FileHandle& handle, const ShortString& name, int drive, bool create) {
  ImageDrive& d = ImageDrives[drive];
  char dosName[256];
  NameText(name, dosName);
  const char* rest = dosName;
  DriveOfName(dosName, rest);
  Found found;
  std::uint16_t status = WasCut(name) ? StatusFileNotFound : Lookup(d, rest, found);
  if (status == 0 && found.missing && !create) status = StatusFileNotFound;
  if (status == StatusReadFault) WarnDamaged(d, rest);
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
    if (ReadOnlyReason != nullptr) {
      // Only a message names it: a path too long is cut, never overrun.
      const int n = std::snprintf(ReadOnlyPath, sizeof ReadOnlyPath, "%s::%s%s", d.path,
                                  rest[0] == '\\' ? "" : "\\", rest);
      if (n < 0) ReadOnlyPath[0] = '\0';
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
      bool named = false;
      if (!found.inRoot || !ShortNameOf(last ? last + 1 : rest, file.name83) || !LoadFat(d, fat) ||
          (file.entryAt = FreeRootEntry(d, fat, file.name83, named)) == 0) {
        if (named) WarnDamaged(d, rest);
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
  std::string why;
  const fat::Reader* reader = ImageReader(why);
  if (reader == nullptr) {
    close(fd);
    d = ImageDrive{};
    error = at + ": cannot load the disk-image module: " + why;
    return false;
  }
  const std::vector<fat::VolumeAt> volumes = reader->Volumes(fd);
  const fat::VolumeAt* chosen = nullptr;
  bool unfit = false;  // found, but not within its partition or the image
  for (const fat::VolumeAt& v : volumes) {
    if (chosen == nullptr && (partition == 0 || v.partition == partition)) chosen = &v;
  }
  if (chosen != nullptr && chosen->bits != 0) {
    const std::uint64_t end = std::min<std::uint64_t>(chosen->offset + chosen->length,
                                                      static_cast<std::uint64_t>(st.st_size));
    d.mapped = ReadGeometry(fd, chosen->offset, end, d.fat);
    unfit = !d.mapped && d.fat.clustersAt > end;
    d.fat.bits = chosen->bits;
  }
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
  } else if (unfit) {
    error = at +
            "'s file system does not fit in its partition, or in the image (cut short, or a "
            "partition table whose partitions overlap): not mounted, so that nothing outside it "
            "is written";
  } else if (partition != 0 && !volumes.empty()) {
    error = at + " has no FAT partition " + std::to_string(partition) + " in its partition table";
  } else {
    error = at + " is neither a folder nor a disk image with a FAT12, FAT16 or FAT32 file system";
  }
  return false;
}

}  // namespace files
}  // namespace mirelok
