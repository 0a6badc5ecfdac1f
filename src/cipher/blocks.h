// The sizes of the cipher's data: the 16,384-byte block that a key covers
// and that a file is crypted in, and the key file of 64 such blocks. The
// program and the recovery tool both read them from here.
#pragma once

#include <cstdint>

namespace mirelok {

inline constexpr int BlockBytes = 16384;
inline constexpr int BlockWords = BlockBytes / 2;  // 16-bit little-endian key words
inline constexpr int KeyBlocks = 64;
inline constexpr std::uint32_t KeyFileBytes = KeyBlocks * BlockBytes;  // 1,048,576

}  // namespace mirelok
