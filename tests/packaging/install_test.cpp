// `cmake --install` into temporary folders: everything lands under the prefix
// given (and under DESTDIR), and the installed program, moved elsewhere, still
// runs and finds its window module.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "tools.h"

namespace mirelok::testing {
namespace {

namespace fs = std::filesystem;

// The files cmake says it wrote.
std::vector<std::string> InstalledFiles(const std::string& output) {
  std::vector<std::string> files;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    for (const std::string lead : {"-- Installing: ", "-- Up-to-date: "}) {
      if (line.starts_with(lead)) files.push_back(line.substr(lead.size()));
    }
  }
  return files;
}

const char* const Expected[] = {
    "bin/mirelok1",
    "lib/mirelok1/mirelok1-images.so",
    "lib/mirelok1/mirelok1-recover-images.so",
#ifdef MIRELOK_HAVE_SDL
    "lib/mirelok1/mirelok1-sdl.so",
#endif
    "share/man/man1/mirelok1.1.gz",
    "share/bash-completion/completions/mirelok1",
    "share/bash-completion/completions/mirelok1-recover",
    "share/doc/mirelok1/copyright",
    "share/doc/mirelok1/changelog.Debian.gz",
    "share/doc/mirelok1/using.md.gz",
    "share/doc/mirelok1/recovering.md.gz",
    "share/doc/mirelok1/recovery-figures.md.gz",
    "share/doc/mirelok1/screen-window.png",
};

TEST(Install, KeepsToThePrefixAndToDestdir) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string prefix, destdir;
    fs::path root;  // where the files must end up
  };
  const Case cases[] = {
      {"prefix", (dir / "prefix").string(), "", dir / "prefix"},
      {"destdir", "/opt/mirelok1", (dir / "stage").string(), dir / "stage/opt/mirelok1"},
  };
  for (const Case& c : cases) {
    const ShellResult install = InstallBuild(MIRELOK_CMAKE, MIRELOK_BUILD_DIR, c.prefix, c.destdir);
    ASSERT_EQ(install.status, 0) << c.name << ": " << install.output;
    const std::vector<std::string> files = InstalledFiles(install.output);
    EXPECT_FALSE(files.empty()) << c.name << ": " << install.output;
    for (const std::string& file : files) {
      EXPECT_TRUE(file.starts_with(c.root.string() + "/")) << c.name << ": " << file;
    }
    for (const char* file : Expected) {
      EXPECT_TRUE(fs::is_regular_file(c.root / file)) << c.name << ": " << file;
    }
    EXPECT_FALSE(fs::exists("/opt/mirelok1")) << c.name << ": written outside DESTDIR";
  }
}

TEST(Install, MovedInstallRunsAndFindsItsModules) {
  TempDir dir;
  const ShellResult install =
      InstallBuild(MIRELOK_CMAKE, MIRELOK_BUILD_DIR, (dir / "first").string());
  ASSERT_EQ(install.status, 0) << install.output;
  fs::rename(dir / "first", dir / "moved");
  const std::string binary = (dir / "moved/bin/mirelok1").string();

  // A crypt and a restore, run from another folder.
  fs::create_directory(dir / "work");
  const std::vector<std::uint8_t> plain = {'a', 'b', 'c', '\r', '\n'};
  WriteFile(dir / "work/FILE.TXT", plain);
  const std::string crypt = "cd " + Quote((dir / "work").string()) + " && " + Quote(binary) +
                            " --display=headless FILE.TXT /PASSWORD:pw";
  ASSERT_EQ(Shell(crypt).status, 0);
  EXPECT_NE(ReadFile(dir / "work/FILE.TXT"), plain);
  ASSERT_EQ(Shell(crypt).status, 0);
  EXPECT_EQ(ReadFile(dir / "work/FILE.TXT"), plain);

  // A disk image is read through its module, found beside the moved
  // install; without the module the mount says so and runs nothing.
  if (HaveTool("mkfs.fat")) {
    const std::string image = (dir / "work/FLOPPY.IMG").string();
    ASSERT_EQ(Shell("mkfs.fat -C " + Quote(image) + " 1440 >/dev/null").status, 0);
    const std::string mounted = "cd " + Quote((dir / "work").string()) + " && " + Quote(binary) +
                                " --display=headless --mount=A:FLOPPY.IMG /CREATEKEY:A 2>&1";
    EXPECT_EQ(Shell(mounted).status, 0);
    // The recovery tool walks the image through its own module, and
    // without it searches the image as one file, saying why.
    const std::string recover = "cd " + Quote((dir / "work").string()) + " && " +
                                Quote((dir / "moved/bin/mirelok1-recover").string()) +
                                " FLOPPY.IMG 2>&1";
    ShellResult walked = Shell(recover);
    EXPECT_NE(walked.output.find("FLOPPY.IMG::"), std::string::npos) << walked.output;
    fs::remove(dir / "moved/lib/mirelok1/mirelok1-recover-images.so");
    walked = Shell(recover);
    EXPECT_EQ(walked.output.find("FLOPPY.IMG::"), std::string::npos) << walked.output;
    EXPECT_NE(walked.output.find("cannot load the disk-image module: mirelok1-recover-images.so"),
              std::string::npos)
        << walked.output;
    fs::remove(dir / "moved/lib/mirelok1/mirelok1-images.so");
    const ShellResult refused = Shell(mounted);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(
        refused.output.find("cannot load the disk-image module: mirelok1-images.so is neither "
                            "in " +
                            fs::canonical(dir / "moved/bin").string() + "/"),
        std::string::npos)
        << refused.output;
  }

#ifdef MIRELOK_HAVE_SDL
  // Without a display server named, a module that loaded says so; one that is
  // missing says where it was looked for.
  const std::string window =
      "env -u DISPLAY -u WAYLAND_DISPLAY " + Quote(binary) + " --display=sdl 2>&1";
  ShellResult run = Shell(window);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("no display server"), std::string::npos) << run.output;

  fs::remove(dir / "moved/lib/mirelok1/mirelok1-sdl.so");
  run = Shell(window);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("cannot load the window module: mirelok1-sdl.so is neither in " +
                            fs::canonical(dir / "moved/bin").string() + "/"),
            std::string::npos)
      << run.output;
#endif
}

// The guides for an installed system are installed compressed, every
// picture they show is installed where their links point, and every guide
// they link to is installed beside them; the README, which is about the
// source tree, is not.
TEST(Install, TheGuidesComeCompressedWithTheirPictures) {
  TempDir dir;
  const ShellResult install = InstallBuild(MIRELOK_CMAKE, MIRELOK_BUILD_DIR, dir.path().string());
  ASSERT_EQ(install.status, 0) << install.output;
  const fs::path docs = dir / "share/doc/mirelok1";
  int pictures = 0;
  const std::vector<std::string> guides = {"using.md", "recovering.md", "recovery-figures.md"};
  for (const std::string& guide : guides) {
    const std::string source = std::string(MIRELOK_SOURCE_DIR) + "/docs/" + guide;
    EXPECT_EQ(Shell("gzip -dc " + Quote((docs / (guide + ".gz")).string()) + " | cmp -s - " +
                    Quote(source))
                  .status,
              0)
        << guide;
    EXPECT_FALSE(fs::exists(docs / guide));
    const std::string text = ReadText(source);
    // Every ![text](path) of the guide.
    for (std::size_t at = text.find("!["); at != std::string::npos; at = text.find("![", at + 2)) {
      const std::size_t open = text.find("](", at), close = text.find(')', open);
      ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << text.substr(at, 80);
      const std::string path = text.substr(open + 2, close - open - 2);
      EXPECT_TRUE(fs::is_regular_file(docs / path)) << guide << ": " << path;
      ++pictures;
    }
    // Every ](other.md) or ](other.md#part) of the guide.
    for (std::size_t at = text.find(".md"); at != std::string::npos;
         at = text.find(".md", at + 3)) {
      const std::size_t open = text.rfind("](", at);
      if (open == std::string::npos || text.find_first_of(") \n", open) < at) continue;
      const std::string linked = text.substr(open + 2, at + 3 - open - 2);
      EXPECT_TRUE(std::find(guides.begin(), guides.end(), linked) != guides.end())
          << guide << " links to " << linked << ", which is not installed";
    }
  }
  EXPECT_GT(pictures, 0);
  EXPECT_FALSE(fs::exists(docs / "README.md.gz"));
}

}  // namespace
}  // namespace mirelok::testing
