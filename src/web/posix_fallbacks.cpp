// What the browser build's C library declares but does not have. Each one
// fails the way a file system without the feature does, and the file layer
// takes the path it takes there.
#include <fcntl.h>

#include <cerrno>

// Unsharing or reserving file blocks: the virtual drive has neither.
extern "C" int fallocate(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

// Starting the write-back of a range early: the virtual drive is memory.
extern "C" int sync_file_range(int, off_t, off_t, unsigned int) {
  return 0;
}
