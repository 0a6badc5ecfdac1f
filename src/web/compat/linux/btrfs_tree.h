// See btrfs.h beside it: the block group flags the file layer reads.
#pragma once

#define BTRFS_BLOCK_GROUP_DATA (1ULL << 0)
#define BTRFS_BLOCK_GROUP_METADATA (1ULL << 2)
