// The least an in-place XOR crypt of a file can cost: what mirelok1's block
// loop does, without its screen, its checks or its emulated file layer. It
// reads 16 KiB with pread, XORs it with a key block and writes it back with
// pwrite at the same offset. With --key=FILE the key block is read from FILE
// in step with the data, from its start again when it runs out, as in
// key-file mode; else one fixed block is used, as in password mode.
// --writeback starts the disk writing every 4 MiB (sync_file_range), and
// --fsync flushes the file at the end. A benchmark tool, not a cipher.
//
//   inplace_reference [--key=FILE] [--writeback] [--fsync] FILE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t BlockBytes = 16384;
constexpr off_t WritebackBytes = 4 << 20;

alignas(4096) std::uint8_t Data[BlockBytes];
alignas(4096) std::uint8_t Key[BlockBytes];

int Fail(const char* what, const char* name) {
  std::fprintf(stderr, "inplace_reference: %s %s: %s\n", what, name, std::strerror(errno));
  return 1;
}

// The key's next block; from the key's start again at its end.
bool ReadKey(int fd, off_t& position, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, Key + done, count - done, position);
    if (n < 0) return false;
    if (n == 0) {
      if (position == 0) return false;  // an empty key
      position = 0;
      continue;
    }
    done += static_cast<std::size_t>(n);
    position += n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* keyName = nullptr;
  const char* name = nullptr;
  bool writeback = false, flush = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--key=", 6) == 0) {
      keyName = argv[i] + 6;
    } else if (std::strcmp(argv[i], "--writeback") == 0) {
      writeback = true;
    } else if (std::strcmp(argv[i], "--fsync") == 0) {
      flush = true;
    } else {
      name = argv[i];
    }
  }
  if (name == nullptr) {
    std::fprintf(stderr, "usage: inplace_reference [--key=FILE] [--writeback] [--fsync] FILE\n");
    return 2;
  }
  const int fd = open(name, O_RDWR);
  if (fd < 0) return Fail("cannot open", name);
  int keyFd = -1;
  if (keyName != nullptr && (keyFd = open(keyName, O_RDONLY)) < 0) {
    return Fail("cannot open", keyName);
  }
  for (std::size_t i = 0; i < BlockBytes; ++i) Key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  off_t position = 0, keyPosition = 0, flushed = 0;
  for (;;) {
    const ssize_t n = pread(fd, Data, BlockBytes, position);
    if (n < 0) return Fail("cannot read", name);
    if (n == 0) break;
    if (keyFd >= 0 && !ReadKey(keyFd, keyPosition, static_cast<std::size_t>(n))) {
      return Fail("cannot read", keyName);
    }
    for (std::size_t i = 0; i < BlockBytes; ++i) Data[i] ^= Key[i];
    if (pwrite(fd, Data, static_cast<std::size_t>(n), position) != n) {
      return Fail("cannot write", name);
    }
    position += n;
    if (writeback && position - flushed >= WritebackBytes) {
      sync_file_range(fd, flushed, position - flushed, SYNC_FILE_RANGE_WRITE);
      flushed = position;
    }
  }
  if (flush && fsync(fd) != 0) return Fail("cannot flush", name);
  return close(fd) == 0 ? 0 : Fail("cannot close", name);
}
