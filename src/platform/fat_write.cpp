// Writing a FAT file system in an image: the entries of every FAT copy, free
// clusters, a root folder entry, and a file's chain, size and time put into
// them. The Sleuth Kit reads the file system; this is the little that
// writing it needs, kept so that every copy of the FAT says the same.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/file_layer.h"

namespace mirelok {
namespace files {
namespace {

using fat::Get16;
using fat::Get32;
using fat::Put16;
using fat::Put32;

bool ReadImageBytes(int fd, void* buffer, std::size_t n, std::uint64_t at) {
  return pread(fd, buffer, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

bool WriteImageBytes(int fd, const void* buffer, std::size_t n, std::uint64_t at) {
  const ssize_t done = pwrite(fd, buffer, n, static_cast<off_t>(at));
  if (done >= 0 && done < static_cast<ssize_t>(n)) errno = ENOSPC;
  return done == static_cast<ssize_t>(n);
}

// The byte of the FAT where a cluster's entry starts, and how many bytes it
// spans.
std::uint64_t EntryByte(int bits, std::uint32_t cluster) {
  return bits == 12 ? cluster + cluster / 2 : std::uint64_t{cluster} * (bits / 8);
}

// The date and time as a directory entry holds them, local time.
void DosStamp(std::uint32_t& date, std::uint32_t& time) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const int year = std::clamp(t.tm_year + 1900, 1980, 2107);
  date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  time = static_cast<std::uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

// Moves the FSInfo sector's free cluster count (FAT32) by `delta`, where it
// keeps one.
void CountFree(const ImageDrive& d, long long delta) {
  if (d.fat.fsInfoAt == 0 || delta == 0) return;
  std::uint8_t info[512];
  if (!ReadImageBytes(d.fd, info, sizeof info, d.fat.fsInfoAt)) return;
  if (Get32(info) != 0x41615252 || Get32(info + 484) != 0x61417272) return;
  const std::uint32_t free = Get32(info + 488);
  if (free == 0xFFFFFFFF) return;  // not kept: counted by whoever needs it
  Put32(info + 488, static_cast<std::uint32_t>(static_cast<long long>(free) + delta));
  WriteImageBytes(d.fd, info + 488, 4, d.fat.fsInfoAt + 488);
}

}  // namespace

bool LoadFat(const ImageDrive& d, std::vector<std::uint8_t>& fat) {
  fat.resize(static_cast<std::size_t>(d.fat.fatBytes));
  return ReadImageBytes(d.fd, fat.data(), fat.size(), d.fat.fatAt);
}

std::uint32_t FatEntryOf(const ImageDrive& d, const std::vector<std::uint8_t>& fat,
                         std::uint32_t cluster) {
  const std::uint64_t at = EntryByte(d.fat.bits, cluster);
  if (at + (d.fat.bits == 32 ? 4 : 2) > fat.size()) return EndOfChain(d);
  const std::uint8_t* p = fat.data() + at;
  switch (d.fat.bits) {
    case 12:
      return (cluster & 1) != 0 ? Get16(p) >> 4 : Get16(p) & 0xFFF;
    case 16:
      return Get16(p);
    default:
      return Get32(p) & 0x0FFFFFFF;
  }
}

bool SetFatEntry(const ImageDrive& d, std::vector<std::uint8_t>& fat, std::uint32_t cluster,
                 std::uint32_t value) {
  const std::uint64_t at = EntryByte(d.fat.bits, cluster);
  const std::size_t span = d.fat.bits == 32 ? 4 : 2;
  if (at + span > fat.size()) {
    errno = EIO;
    return false;
  }
  std::uint8_t* p = fat.data() + at;
  switch (d.fat.bits) {
    case 12: {
      const std::uint32_t old = Get16(p);
      Put16(p,
            (cluster & 1) != 0 ? (old & 0x000F) | (value << 4) : (old & 0xF000) | (value & 0xFFF));
      break;
    }
    case 16:
      Put16(p, value);
      break;
    default:
      Put32(p, (Get32(p) & 0xF0000000) | (value & 0x0FFFFFFF));  // the top bits are reserved
      break;
  }
  for (unsigned copy = 0; copy < d.fat.fatCount; ++copy) {
    if (!WriteImageBytes(d.fd, p, span, d.fat.fatAt + copy * d.fat.fatBytes + at)) return false;
  }
  return true;
}

std::uint32_t EndOfChain(const ImageDrive& d) {
  return d.fat.bits == 12 ? 0xFFF : d.fat.bits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

std::vector<std::uint32_t> FreeClusters(const ImageDrive& d, const std::vector<std::uint8_t>& fat,
                                        std::size_t count) {
  std::vector<std::uint32_t> out;
  auto promised = [&d](std::uint32_t c) {
    for (const ImageFile& file : ImageFiles) {
      if (file.used && &ImageDrives[file.drive] == &d &&
          std::find(file.clusters.begin(), file.clusters.end(), c) != file.clusters.end()) {
        return true;
      }
    }
    return false;
  };
  for (std::uint32_t c = 2; c <= d.fat.lastCluster && out.size() < count; ++c) {
    if (FatEntryOf(d, fat, c) == 0 && !promised(c)) out.push_back(c);
  }
  return out;
}

std::uint64_t FreeRootEntry(const ImageDrive& d, const std::vector<std::uint8_t>& fat,
                            const char name83[11], bool& named) {
  std::uint64_t free = 0;
  bool ended = false;
  named = false;
  // Every entry up to the folder's end is read: one of the same name that
  // The Sleuth Kit did not give (a damaged one) is not made twice.
  auto scan = [&](std::uint64_t at, std::uint64_t entries) {
    std::vector<std::uint8_t> dir(static_cast<std::size_t>(entries * 32));
    if (!ReadImageBytes(d.fd, dir.data(), dir.size(), at)) return false;
    for (std::uint64_t i = 0; i < entries && !ended; ++i) {
      const std::uint8_t* e = &dir[i * 32];
      if (e[0] == 0x00 || e[0] == 0xE5) {
        if (free == 0) free = at + i * 32;
        ended = e[0] == 0x00;
      } else if ((e[11] & 0x08) == 0 && std::memcmp(e, name83, 11) == 0) {
        named = true;  // neither a volume label nor a long name's part
      }
    }
    return true;
  };
  if (d.fat.bits != 32) {
    if (!scan(d.fat.rootAt, d.fat.rootEntries)) return 0;
    return named ? 0 : free;
  }
  // FAT32: the root folder is a chain of clusters; one that is full is not
  // lengthened.
  std::uint32_t c = d.fat.rootCluster;
  for (std::uint32_t steps = 0;
       !ended && c >= 2 && c <= d.fat.lastCluster && steps <= d.fat.lastCluster; ++steps) {
    if (!scan(ClusterOffset(d.fat, c, 0), d.fat.clusterBytes / 32)) return 0;
    c = FatEntryOf(d, fat, c);
  }
  return named ? 0 : free;
}

std::uint16_t CommitImageFile(ImageFile& file) {
  const ImageDrive& d = ImageDrives[file.drive];
  auto failed = [] { return StatusFromErrno(errno, Transfer::Write); };
  std::vector<std::uint8_t> fat;
  if (!LoadFat(d, fat)) return failed();
  const std::size_t used =
      static_cast<std::size_t>((file.size + d.fat.clusterBytes - 1) / d.fat.clusterBytes);
  std::vector<std::uint32_t> chain(
      file.clusters.begin(),
      file.clusters.begin() + static_cast<std::ptrdiff_t>(std::min(used, file.clusters.size())));
  // The new chain first, then the entry that leads to it, then the old
  // clusters it no longer holds: at no point does a cluster belong to two files.
  long long taken = 0;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::uint32_t next = i + 1 < chain.size() ? chain[i + 1] : EndOfChain(d);
    const std::uint32_t was = FatEntryOf(d, fat, chain[i]);
    if (was == next) continue;
    if (was == 0) ++taken;
    if (!SetFatEntry(d, fat, chain[i], next)) return failed();
  }
  std::uint8_t entry[32] = {};
  std::uint32_t date = 0, time = 0;
  DosStamp(date, time);
  if (file.exists) {
    if (!ReadImageBytes(d.fd, entry, sizeof entry, file.entryAt)) return failed();
  } else {
    std::memcpy(entry, file.name83, 11);
    entry[11] = 0x20;  // archive
    Put16(entry + 14, time);
    Put16(entry + 16, date);
  }
  const std::uint32_t first = chain.empty() ? 0 : chain[0];
  Put16(entry + 18, date);  // last access
  if (d.fat.bits == 32) Put16(entry + 20, first >> 16);
  Put16(entry + 22, time);
  Put16(entry + 24, date);
  Put16(entry + 26, first & 0xFFFF);
  Put32(entry + 28, static_cast<std::uint32_t>(file.size));
  if (!WriteImageBytes(d.fd, entry, sizeof entry, file.entryAt)) return failed();
  long long freed = 0;
  std::vector<std::uint32_t> kept = chain;
  std::sort(kept.begin(), kept.end());
  for (const std::uint32_t c : file.diskClusters) {
    if (std::binary_search(kept.begin(), kept.end(), c)) continue;
    if (!SetFatEntry(d, fat, c, 0)) return failed();
    ++freed;
  }
  CountFree(d, freed - taken);
  file.exists = true;
  file.clusters = chain;
  file.diskClusters = chain;
  file.diskSize = file.size;
  file.fresh = false;
  file.written = false;
  return 0;
}

}  // namespace files
}  // namespace mirelok
