// The FAT file systems of a disk image, found through The Sleuth Kit: a
// floppy dump (one file system filling the image) or a hard disk with an MBR
// partition table (one file system in each FAT partition). Shared by the
// program's image drives and by the recovery tool.
#pragma once

#include <tsk/libtsk.h>

#include <vector>

namespace mirelok::fat {

// The image behind an open descriptor, read through its /proc/self/fd name
// so that a name replaced meanwhile is not read in its place; null when The
// Sleuth Kit cannot open it.
TSK_IMG_INFO* OpenImageFd(int fd);

// A FAT file system at `offset` of the image, or null.
TSK_FS_INFO* OpenFat(TSK_IMG_INFO* img, TSK_OFF_T offset);

struct Volume {
  TSK_FS_INFO* fs;  // the caller closes it
  TSK_OFF_T offset;
  TSK_OFF_T length;  // the bytes of its partition that no other holds, or of the whole image
  int partition;     // 0 for a file system that fills the image, else from 1 in table order
};

// The whole image when it holds a FAT file system, else the FAT partitions
// of its MBR table, numbered as the table holds them (every partition in
// use counts, FAT or not).
std::vector<Volume> FatVolumes(TSK_IMG_INFO* img);

}  // namespace mirelok::fat
