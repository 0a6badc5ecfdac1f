// The module that reads FAT disk images for the image drives through The
// Sleuth Kit (see fat_reader.h): the file systems of an image, and the
// entry a DOS name leads to with the clusters of its file. It is loaded
// only when an image is mapped to a drive, and needs no symbol of the
// program.
#include <strings.h>
#include <tsk/libtsk.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/fat_reader.h"
#include "platform/fat_volumes.h"
#include "platform/pc.h"

namespace mirelok::fat {
namespace {

// The Sleuth Kit on an image drive, opened afresh for each lookup: it
// keeps the sectors it read, which the run's own writes make stale.
struct Tsk {
  TSK_IMG_INFO* img = nullptr;
  TSK_FS_INFO* fs = nullptr;
  Tsk(int fd, const Geometry& g) {
    img = OpenImageFd(fd);
    if (img != nullptr) fs = OpenFat(img, static_cast<TSK_OFF_T>(g.base));
    tsk_error_reset();
  }
  ~Tsk() {
    if (fs != nullptr) tsk_fs_close(fs);
    if (img != nullptr) tsk_img_close(img);
  }
  Tsk(const Tsk&) = delete;
  Tsk& operator=(const Tsk&) = delete;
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
  const Geometry* fat;
  std::vector<std::uint32_t>* clusters;
};

TSK_WALK_RET_ENUM NoteCluster(TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T sector, char*, size_t,
                              TSK_FS_BLOCK_FLAG_ENUM, void* data) {
  const Runs& runs = *static_cast<Runs*>(data);
  const Geometry& g = *runs.fat;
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
bool WholeChain(const Geometry& g, const std::uint8_t entry[32], const Found& found) {
  const std::uint32_t first = Get16(entry + 26) | (g.bits == 32 ? Get16(entry + 20) << 16 : 0);
  const std::vector<std::uint32_t>& c = found.clusters;
  return c.size() >= (found.size + g.clusterBytes - 1) / g.clusterBytes && c[0] == first &&
         std::all_of(c.begin(), c.end(),
                     [&g](std::uint32_t n) { return n >= 2 && n <= g.lastCluster; });
}

// Where The Sleuth Kit's metadata address of a FAT entry lies: it numbers
// the entries from 3 on, sector by sector from the one after the FATs.
std::uint64_t EntryOffset(const Geometry& g, TSK_INUM_T inum) {
  const std::uint64_t perSector = g.sectorBytes / 32;
  const std::uint64_t firstData = g.fatAt + std::uint64_t{g.fatCount} * g.fatBytes;
  return firstData + (inum - 3) / perSector * g.sectorBytes + (inum - 3) % perSector * 32;
}

// Finds the entry of `rest` (the name after its drive) in the image, as
// folder drives resolve names: part by part, without regard to case.
std::uint16_t LookUp(int fd, const Geometry& g, const char* rest, Found& out) {
  Tsk tsk(fd, g);
  if (tsk.fs == nullptr) return StatusDriveNotReady;
  std::vector<TSK_INUM_T> folders{tsk.fs->root_inum};
  rest = files::PathStart(rest);
  if (*rest == '\0') return StatusFileNotFound;
  while (*rest != '\0') {
    char part[256];
    bool last = false;
    if (const std::uint16_t status = files::NextPathPart(rest, part, last); status != 0) {
      return status;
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
          out.entryAt = EntryOffset(g, name->meta_addr);
          std::uint8_t entry[32];
          char name83[11];
          // The entry found there must be the one named, or the numbering
          // is not what this expects, and in the file system: nothing is
          // written.
          if (out.entryAt + 32 > ClusterOffset(g, g.lastCluster + 1, 0) ||
              pread(fd, entry, sizeof entry, static_cast<off_t>(out.entryAt)) != 32 ||
              !ShortNameOf(part, name83) || std::memcmp(entry, name83, 11) != 0) {
            tsk_fs_file_close(file);
            tsk_fs_dir_close(dir);
            return StatusReadFault;
          }
          out.attributes = entry[11];
          out.folder = out.folder || (entry[11] & 0x18) != 0;
          out.size = Get32(entry + 28);
          if (!out.folder && out.size > 0) {
            Runs runs{&g, &out.clusters};
            tsk_fs_file_walk(file,
                             static_cast<TSK_FS_FILE_WALK_FLAG_ENUM>(TSK_FS_FILE_WALK_FLAG_AONLY |
                                                                     TSK_FS_FILE_WALK_FLAG_SLACK),
                             NoteCluster, &runs);
            tsk_error_reset();
            if (!WholeChain(g, entry, out)) {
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

class TskReader final : public Reader {
 public:
  std::vector<VolumeAt> Volumes(int fd) const override {
    std::vector<VolumeAt> out;
    TSK_IMG_INFO* img = OpenImageFd(fd);
    tsk_error_reset();
    if (img == nullptr) return out;
    for (const Volume& v : FatVolumes(img)) {
      const int bits = v.fs->ftype == TSK_FS_TYPE_FAT12   ? 12
                       : v.fs->ftype == TSK_FS_TYPE_FAT16 ? 16
                       : v.fs->ftype == TSK_FS_TYPE_FAT32 ? 32
                                                          : 0;
      out.push_back({static_cast<std::uint64_t>(v.offset), static_cast<std::uint64_t>(v.length),
                     v.partition, bits});
      tsk_fs_close(v.fs);
    }
    tsk_img_close(img);
    return out;
  }
  std::uint16_t Lookup(int fd, const Geometry& g, const char* rest, Found& out) const override {
    return LookUp(fd, g, rest, out);
  }
};

}  // namespace
}  // namespace mirelok::fat

extern "C" [[gnu::visibility("default")]] const mirelok::fat::Reader* MirelokFatReader() {
  static const mirelok::fat::TskReader reader;
  return &reader;
}
