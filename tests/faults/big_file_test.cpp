// The long test: a real run over a file of more than 4 GiB, labelled "long"
// (ctest -L long; scripts/test.sh runs it in its own stage).
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

#include "fault_support.h"
#include "run.h"

namespace mirelok::faults {
namespace {

using testing::RunMirelok;
using testing::TempDir;

// A file of more than 4 GiB is crypted whole and restored: positions and
// the end test go past 32 bits although the length the program shows is
// 32 bits wide. Not in the sanitizer build (MIRELOK_SANITIZE=ON defines
// MIRELOK_SANITIZED): it writes 8 GiB. The file layer's positions past
// 4 GiB are tested in milliseconds on a sparse file (platform/files_test.cpp).
TEST(BigFile, MoreThanFourGiBCryptedAndRestored) {
#ifdef MIRELOK_SANITIZED
  GTEST_SKIP() << "writes 8 GiB: left to the normal build";
#endif
  TempDir dir;
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
  const std::uint64_t freeBytes = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
  if (freeBytes < (10ull << 30))
    GTEST_SKIP() << "no room for the file of more than 4 GiB: it needs about 10 GiB free in "
                 << fs::temp_directory_path().string() << ", which has " << (freeBytes >> 20)
                 << " MiB (set TMPDIR to a larger disk)";
  const std::uint64_t four = 1ull << 32, size = four + 20000;
  const fs::path path = dir / "BIG";
  // Sparse, with known bytes around 4 GiB and at the end.
  // The first blocks, the two blocks below 4 GiB, and the block at 4 GiB
  // with the short last block after it.
  const std::uint64_t offsets[] = {0, four - 2 * Block, four};
  const Bytes patch = RandomBytes(2 * Block, 8);
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(size)), 0);
    for (std::uint64_t at : offsets) {
      const std::size_t n = std::min<std::uint64_t>(patch.size(), size - at);
      ASSERT_EQ(pwrite(fileno(f), patch.data(), n, static_cast<off_t>(at)),
                static_cast<ssize_t>(n));
    }
    std::fclose(f);
  }
  auto readAt = [&](std::uint64_t at, std::size_t n) {
    Bytes out(n);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const ssize_t got = pread(fileno(f), out.data(), n, static_cast<off_t>(at));
    std::fclose(f);
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
  };
  const Bytes key = PasswordKey("BIG");
  auto expectCrypted = [&](bool crypted) {
    for (std::uint64_t at : offsets) {
      const std::size_t n = std::min<std::uint64_t>(patch.size(), size - at);
      const Bytes got = readAt(at, n);
      ASSERT_EQ(got.size(), n);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (got[i] != (crypted ? patch[i] ^ key[(at + i) % Block] : patch[i])) ++wrong;
      }
      EXPECT_EQ(wrong, 0u) << "at offset " << at << (crypted ? " (crypted)" : " (restored)");
    }
    // A block of the sparse middle: zeros, or the key itself.
    EXPECT_TRUE(readAt(1ull << 31, Block) == (crypted ? key : Bytes(Block, 0)));
  };
  EXPECT_EQ(RunFor(dir, {"--turbo", "BIG", "/PASSWORD:big"}), "DONE!");
  EXPECT_EQ(fs::file_size(path), size);
  expectCrypted(true);
  EXPECT_EQ(RunFor(dir, {"--turbo", "BIG", "/PASSWORD:BIG"}), "DONE!");
  EXPECT_EQ(fs::file_size(path), size);
  expectCrypted(false);
  fs::remove(path);
}

}  // namespace
}  // namespace mirelok::faults
