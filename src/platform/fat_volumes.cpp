/*
 * Probes an image for FAT at byte 0 and, failing that, at the start of each partition in use. The
 * open file systems it returns read through the caller's image handle, so they must be closed
 * before it.
 */
#include "platform/fat_volumes.h"

#include <algorithm>
#include <string>

namespace mirelok::fat {

TSK_IMG_INFO* OpenImageFd(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return tsk_img_open_sing(self.c_str(), TSK_IMG_TYPE_RAW, 0);
}

TSK_FS_INFO* OpenFat(TSK_IMG_INFO* img, TSK_OFF_T offset) {
  TSK_FS_INFO* fs = tsk_fs_open_img(img, offset, TSK_FS_TYPE_FAT_DETECT);
  // A failed probe is an ordinary answer here, so its error is cleared before later library calls.
  tsk_error_reset();
  return fs;
}

std::vector<Volume> FatVolumes(TSK_IMG_INFO* img) {
  if (TSK_FS_INFO* fs = OpenFat(img, 0)) return {{fs, 0, img->size, 0}};
  std::vector<Volume> out;
  TSK_VS_INFO* vs = tsk_vs_open(img, 0, TSK_VS_TYPE_DOS);
  tsk_error_reset();
  if (vs == nullptr) return out;
  std::vector<const TSK_VS_PART_INFO*> parts;
  for (TSK_PNUM_T i = 0; i < vs->part_count; ++i) {
    const TSK_VS_PART_INFO* part = tsk_vs_part_get(vs, i);
    // The library also lists the table itself and unallocated gaps; these must not take a number.
    if (part != nullptr && (part->flags & TSK_VS_PART_FLAG_ALLOC) != 0) parts.push_back(part);
  }
  int number = 0;
  for (const TSK_VS_PART_INFO* part : parts) {
    ++number;
    // A table whose partitions overlap: each keeps the room no other
    // claims, up to the next one's start; one that starts inside another
    // has none.
    TSK_DADDR_T room = part->len;
    for (const TSK_VS_PART_INFO* other : parts) {
      if (other == part) continue;
      if (other->start > part->start) room = std::min(room, other->start - part->start);
      // Zero sticks, since the minimum above cannot raise it. Starts 100 and 150, lengths 80 and
      // 40: rooms 50 and 0.
      if (other->start <= part->start && other->start + other->len > part->start) room = 0;
    }
    const TSK_OFF_T offset = static_cast<TSK_OFF_T>(part->start) * vs->block_size;
    const TSK_OFF_T length = static_cast<TSK_OFF_T>(room) * vs->block_size;
    if (TSK_FS_INFO* fs = OpenFat(img, offset)) out.push_back({fs, offset, length, number});
  }
  // Only now, as parts points into vs.
  tsk_vs_close(vs);
  return out;
}

}  // namespace mirelok::fat
