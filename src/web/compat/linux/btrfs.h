// The browser build's C library has no Linux kernel headers. The file layer
// asks btrfs for its space only on btrfs, which the browser's virtual drive
// never is; these are the kernel's declarations of what it uses.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

struct btrfs_ioctl_space_info {
  std::uint64_t flags;
  std::uint64_t total_bytes;
  std::uint64_t used_bytes;
};

struct btrfs_ioctl_space_args {
  std::uint64_t space_slots;
  std::uint64_t total_spaces;
  struct btrfs_ioctl_space_info spaces[0];
};

#define BTRFS_IOCTL_MAGIC 0x94
#define BTRFS_IOC_SPACE_INFO _IOWR(BTRFS_IOCTL_MAGIC, 20, struct btrfs_ioctl_space_args)
#define BTRFS_SPACE_INFO_GLOBAL_RSV (1ULL << 49)
