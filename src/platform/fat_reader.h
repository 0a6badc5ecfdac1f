// What the program reads of a FAT disk image through The Sleuth Kit, and
// the module that does it (mirelok1-images.so, built from fat_lookup.cpp
// and fat_volumes.cpp). The Sleuth Kit links some forty libraries, so it
// is loaded only when an image is mapped to a drive: a run on folders
// starts without it. The interface has plain types only, and the module
// needs no symbol of the program.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace mirelok::fat {

// Where a FAT file system lies in its image, and its shape (read from its
// boot sector).
struct Geometry {
  std::uint64_t base;  // the file system's first byte (the partition's)
  std::uint32_t sectorBytes;
  std::uint32_t clusterBytes;
  int bits;  // 12, 16 or 32
  std::uint64_t fatAt;
  std::uint64_t fatBytes;  // one copy
  unsigned fatCount;
  std::uint64_t rootAt;       // FAT12 and FAT16: the fixed root folder
  std::uint32_t rootEntries;  // and its entries
  std::uint32_t rootCluster;  // FAT32: the root folder's first cluster
  std::uint64_t clustersAt;   // cluster 2
  std::uint32_t lastCluster;  // the highest cluster number in use
  std::uint64_t fsInfoAt;     // FAT32: the FSInfo sector, 0 for none
};

// The image's byte `at` of `cluster`.
inline std::uint64_t ClusterOffset(const Geometry& g, std::uint32_t cluster, std::uint64_t at) {
  return g.clustersAt + std::uint64_t{cluster - 2} * g.clusterBytes + at;
}

// A FAT file system of an image: at `offset`, partition 0 for one that
// fills the image, else numbered from 1 in the partition table's order.
struct VolumeAt {
  std::uint64_t offset;
  std::uint64_t length;  // the bytes of its partition, or of the whole image
  int partition;
  int bits;  // 12, 16 or 32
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

class Reader {
 public:
  // The FAT file systems of the image behind `fd`: the whole image, else
  // the FAT partitions of its MBR table.
  virtual std::vector<VolumeAt> Volumes(int fd) const = 0;
  // Finds the entry of `rest` (a DOS name after its drive) in the file
  // system of `fd` at g.base, part by part without regard to case: 0, or
  // the DOS status of the failure.
  virtual std::uint16_t Lookup(int fd, const Geometry& g, const char* rest, Found& out) const = 0;

 protected:
  ~Reader() = default;
};

// The little-endian numbers of boot sectors, FATs and directory entries.
inline std::uint32_t Get16(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8);
}
inline std::uint32_t Get32(const std::uint8_t* p) {
  return Get16(p) | (Get16(p + 2) << 16);
}
inline void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// The 11 bytes of a directory entry's name, upper case; false for a name
// DOS would not take.
inline bool ShortNameOf(const char* name, char out[11]) {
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

}  // namespace mirelok::fat

// The module's one entry point.
extern "C" const mirelok::fat::Reader* MirelokFatReader();
