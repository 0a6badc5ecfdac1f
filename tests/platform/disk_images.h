// Disk images for the tests of image drives: made with mkfs.fat, sfdisk and
// mtools, checked with fsck.fat, their files read back with mtype.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../faults/fault_support.h"
#include "run.h"
#include "tools.h"

namespace mirelok::testing {

using faults::Bytes;

inline bool HaveImageTools() {
  return HaveTool("mkfs.fat") && HaveTool("fsck.fat") && HaveTool("mcopy") && HaveTool("mtype") &&
         HaveTool("mmd") && HaveTool("sfdisk");
}

#define SKIP_WITHOUT_IMAGE_TOOLS() \
  if (!HaveImageTools()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or sfdisk is not installed"

struct Kind {
  const char* name;
  const char* fat;     // mkfs.fat -F
  int kib;             // the file system's size
  long long start;     // its first sector in a partitioned disk, 0 for none
  const char* suffix;  // after the image's name in --mount
};

// A disk image in `dir`, and how mtools and fsck.fat reach its file system.
struct Disk {
  std::filesystem::path image;
  std::string mtools;  // the -i argument
  long long start = 0;

  // fsck.fat -n on the file system: "" when clean, else what it said.
  std::string Check() const {
    std::string target = Quote(image.string());
    std::filesystem::path part;
    if (start != 0) {
      part = image.string() + ".part";
      Shell("dd if=" + target + " of=" + Quote(part.string()) +
            " bs=512 skip=" + std::to_string(start) + " 2>/dev/null");
      target = Quote(part.string());
    }
    const ShellResult r = Shell("fsck.fat -n " + target + " 2>&1");
    if (!part.empty()) std::filesystem::remove(part);
    return r.status == 0 ? "" : r.output;
  }
  // The clusters in use, as fsck.fat counts them (of an image without a
  // partition table).
  long Used() const {
    const ShellResult r = Shell("fsck.fat -n " + Quote(image.string()) + " 2>&1");
    std::smatch m;
    return std::regex_search(r.output, m, std::regex(R"((\d+)/\d+ clusters)")) ? std::stol(m[1])
                                                                               : -1;
  }
  Bytes Type(const std::string& inside) const {
    const ShellResult r = Shell("mtype -i " + Quote(mtools) + " " + Quote("::" + inside));
    return Bytes(r.output.begin(), r.output.end());
  }
  void Put(const TempDir& dir, const std::string& inside, const Bytes& bytes) const {
    WriteFile(dir / "put", bytes);
    ASSERT_EQ(Shell("mcopy -o -i " + Quote(mtools) + " " + Quote((dir / "put").string()) + " " +
                    Quote("::" + inside))
                  .status,
              0);
    std::filesystem::remove(dir / "put");
  }
};

inline Disk MakeDisk(const TempDir& dir, const Kind& k, const std::string& name = "DISK.IMG") {
  Disk d;
  d.image = dir / name;
  d.start = k.start;
  const std::string at = Quote(d.image.string());
  if (k.start == 0) {
    EXPECT_EQ(Shell("mkfs.fat -C -F " + std::string(k.fat) + " " + at + " " +
                    std::to_string(k.kib) + " >/dev/null 2>&1")
                  .status,
              0);
    d.mtools = d.image.string();
    return d;
  }
  const long long sectors = k.start + 2LL * k.kib;
  EXPECT_EQ(Shell("truncate -s " + std::to_string(sectors * 512) + " " + at).status, 0);
  const std::string table =
      "label: dos\nstart=2048, size=2048, type=83\nstart=" + std::to_string(k.start) +
      ", size=" + std::to_string(2 * k.kib) + ", type=" + (std::string(k.fat) == "32" ? "c" : "6") +
      "\n";
  EXPECT_EQ(Shell("printf " + Quote(table) + " | sfdisk -q " + at + " >/dev/null 2>&1").status, 0);
  EXPECT_EQ(Shell("mkfs.fat -F " + std::string(k.fat) + " --offset " + std::to_string(k.start) +
                  " " + at + " " + std::to_string(k.kib) + " >/dev/null 2>&1")
                .status,
            0);
  d.mtools = d.image.string() + "@@" + std::to_string(k.start * 512);
  return d;
}

inline RunResult RunOn(const TempDir& dir, const std::string& mount, std::vector<std::string> dos,
                       std::vector<std::string> host = {}) {
  host.push_back("--mount=" + mount);
  host.push_back("--");
  host.insert(host.end(), dos.begin(), dos.end());
  return RunMirelok(dir.path(), host);
}

}  // namespace mirelok::testing
