// The transfers of the file layer, for host files and for files of image
// drives: a file inside an image is read and written where its clusters
// lie, and a write past its last cluster takes free ones.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_layer.h"

namespace mirelok {
namespace files {
namespace {

// Reads or writes [at, at + n) of an image file within its chain, cluster
// run by cluster run; the bytes done, or -1 with errno.
ssize_t InChain(const ImageFile& file, std::uint8_t* bytes, std::size_t n, std::uint64_t at,
                bool write) {
  const ImageDrive& d = ImageDrives[file.drive];
  const std::uint64_t cluster = d.fat.clusterBytes;
  std::size_t done = 0;
  while (done < n) {
    const std::uint64_t index = (at + done) / cluster;
    if (index >= file.clusters.size()) break;
    // Clusters that follow each other in the image make one transfer.
    const std::uint64_t within = (at + done) % cluster;
    std::uint64_t last = index;
    while (last + 1 < file.clusters.size() && file.clusters[last + 1] == file.clusters[last] + 1 &&
           (last + 1 - index) * cluster < within + (n - done)) {
      ++last;
    }
    const std::size_t chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(n - done, (last - index + 1) * cluster - within));
    const off_t where = static_cast<off_t>(ClusterOffset(d.fat, file.clusters[index], within));
    const ssize_t got =
        write ? pwrite(d.fd, bytes + done, chunk, where) : pread(d.fd, bytes + done, chunk, where);
    if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Gives an image file the clusters it needs to hold `end` bytes, from the
// free ones; false (errno ENOSPC) when the image has none left for it.
bool Reach(ImageFile& file, std::uint64_t end) {
  const ImageDrive& d = ImageDrives[file.drive];
  const std::uint64_t need = (end + d.fat.clusterBytes - 1) / d.fat.clusterBytes;
  if (need <= file.clusters.size()) return true;
  std::vector<std::uint8_t> fat;
  if (!LoadFat(d, fat)) return false;
  const std::vector<std::uint32_t> more =
      FreeClusters(d, fat, static_cast<std::size_t>(need - file.clusters.size()));
  file.clusters.insert(file.clusters.end(), more.begin(), more.end());
  if (need > file.clusters.size()) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

}  // namespace

ssize_t ReadAt(OpenFile& f, void* buffer, std::size_t n, std::uint64_t at) {
  if (f.image < 0) return pread(f.fd, buffer, n, static_cast<off_t>(at));
  const ImageFile& file = ImageFiles[f.image];
  if (at >= file.size) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, file.size - at));
  return InChain(file, static_cast<std::uint8_t*>(buffer), n, at, false);
}

ssize_t WriteAt(OpenFile& f, const void* buffer, std::size_t n, std::uint64_t at) {
  if (f.image < 0) return pwrite(f.fd, buffer, n, static_cast<off_t>(at));
  ImageFile& file = ImageFiles[f.image];
  if (!ImageDrives[file.drive].writable) {
    errno = EROFS;
    return -1;
  }
  const std::uint64_t capacity =
      std::uint64_t{file.clusters.size()} * ImageDrives[file.drive].fat.clusterBytes;
  // A file grows only as a key is wiped: the clusters of a whole key are
  // sought at once, not a block's at a time (those not written are left free).
  if (at + n > capacity && file.growable) Reach(file, std::max<std::uint64_t>(at + n, NewKeyRoom));
  const std::uint64_t room =
      std::uint64_t{file.clusters.size()} * ImageDrives[file.drive].fat.clusterBytes;
  if (at >= room) {
    errno = ENOSPC;
    return -1;
  }
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, room - at));
  const ssize_t done =
      InChain(file, static_cast<std::uint8_t*>(const_cast<void*>(buffer)), n, at, true);
  if (done > 0) {
    file.written = true;
    file.size = std::max(file.size, at + static_cast<std::uint64_t>(done));
  }
  return done;
}

std::uint64_t ImageFileSize(const OpenFile& f) {
  return ImageFiles[f.image].size;
}

void CutImageFile(OpenFile& f, std::uint64_t at) {
  ImageFile& file = ImageFiles[f.image];
  if (at < file.size) {
    file.size = at;
    file.written = true;
  }
}

std::uint16_t CloseImageFile(OpenFile& f, bool keep) {
  ImageFile& file = ImageFiles[f.image];
  std::uint16_t status = 0;
  if (keep && file.written) {
    status = CommitImageFile(file);
  } else if (!keep && file.fresh && file.refs == 1) {
    // The new chain is dropped: its clusters were never marked taken.
    file.clusters = file.diskClusters;
    file.size = file.diskSize;
    file.fresh = false;
    file.written = false;
  }
  if (--file.refs == 0) file = ImageFile{};
  f.image = -1;
  return status;
}

}  // namespace files
}  // namespace mirelok
