// The DOS name resolver on any name: OpenForUpdate and CreateEmpty on the
// input, with A:, C: and Z: mounted on folders of a private temporary tree.
// After each input, every file the program holds open must lie inside the
// folder of the drive the name gave, nothing may appear in the tree outside
// the drive folders, and the handles are closed again.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/host.h"

using namespace mirelok;
namespace fs = std::filesystem;

namespace {

struct Tree {
  std::string top;              // the temporary folder
  std::string drives;           // top/outer/drives: the drive folders' parent
  std::string root[26];         // the folder of each mounted drive, resolved
  std::set<std::string> fixed;  // every path of the tree as it was built
};

std::set<std::string> Walk(const std::string& folder) {
  std::set<std::string> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::end(it);
       it.increment(ec)) {
    if (ec) break;
    paths.insert(it->path().string());
  }
  return paths;
}

std::set<int> OpenFds() {
  std::set<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) fuzz::Fault("cannot list /proc/self/fd");
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
  }
  fds.erase(dirfd(d));
  closedir(d);
  return fds;
}

void Touch(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0 || write(fd, "DATA", 4) != 4) fuzz::Fault("cannot build the tree", path);
  close(fd);
}

Tree& TheTree() {
  static Tree* tree = [] {
    auto* t = new Tree;
    char pattern[] = "/tmp/mirelok-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fuzz::Fault("mkdtemp");
    char top[PATH_MAX];
    if (realpath(pattern, top) == nullptr) fuzz::Fault("realpath", pattern);
    t->top = top;
    t->drives = t->top + "/outer/drives";
    fs::create_directories(t->drives);
    Touch(t->top + "/outer/OUTSIDE.TXT");
    host::Options& options = host::TheHost().options;
    options = host::Options{};
    for (char drive : {'A', 'C', 'Z'}) {
      const std::string folder = t->drives + "/" + static_cast<char>(drive - 'A' + 'a');
      fs::create_directories(folder + "/SUB/Deeper");
      Touch(folder + "/DATA.TXT");
      Touch(folder + "/Mixed.Doc");
      Touch(folder + "/SUB/FILE.BIN");
      Touch(folder + "/SUB/Deeper/KEY.KEY");
      options.mounts.push_back({drive, folder});
      char real[PATH_MAX];
      if (realpath(folder.c_str(), real) == nullptr) fuzz::Fault("realpath", folder);
      t->root[drive - 'A'] = real;
    }
    std::string error;
    if (!host::InitFiles(options, error)) fuzz::Fault("InitFiles", error);
    t->fixed = Walk(t->top);
    std::fprintf(stderr, "names fuzzer: drives under %s\n", t->top.c_str());
    std::atexit([] { fs::remove_all(TheTree().top); });
    return t;
  }();
  return *tree;
}

// The drive a name refers to, as the resolver reads it; -1 for none.
int DriveOf(const ShortString& name) {
  int length = 0;
  while (length < name.len && name.ch[length] != '\0') ++length;
  if (length >= 2 && name.ch[1] == ':') {
    char letter = name.ch[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
  }
  return 'C' - 'A';
}

// Checks that each file descriptor opened since `before` lies inside the
// folder of the name's drive.
void CheckOpenFiles(const Tree& tree, const ShortString& name, const std::set<int>& before) {
  for (int fd : OpenFds()) {
    if (before.count(fd) != 0) continue;
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (target[0] != '/') continue;  // a pipe or socket of the fuzzer's own
    const int drive = DriveOf(name);
    fuzz::Check(drive >= 0 && !tree.root[drive].empty(), "a file opened on an unmounted drive",
                name.View());
    const std::string& root = tree.root[drive];
    const std::string_view path(target, static_cast<std::size_t>(n));
    if (!path.starts_with(root + "/")) {
      std::fprintf(stderr, "opened %s from the name [%.*s]\n", target, name.len, name.ch);
      fuzz::Fault("a file opened outside its drive's folder", path);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Tree& tree = TheTree();
  const ShortString name = ShortString::From(fuzz::AsText(data, size));

  const std::set<int> before = OpenFds();
  FileHandle existing = {}, created = {};
  OpenForUpdate(existing, name);
  TakeFileStatus();
  CreateEmpty(created, name);
  TakeFileStatus();
  CheckOpenFiles(tree, name, before);
  if (existing.open && created.open) {
    fuzz::Check(SameFile(existing, created), "the two opens found different files", name.View());
  }
  if (existing.open) CloseFile(existing);
  if (created.open) CloseFile(created);
  TakeFileStatus();
  fuzz::Check(OpenFds() == before, "a descriptor left open", name.View());

  // Nothing new anywhere but inside the drive folders; new files there go.
  for (const std::string& path : Walk(tree.top)) {
    if (tree.fixed.count(path) != 0) continue;
    bool inside = false;
    for (const std::string& root : tree.root) {
      inside = inside || (!root.empty() && path.starts_with(root + "/"));
    }
    if (!inside) {
      std::fprintf(stderr, "created %s from the name [%.*s]\n", path.c_str(), name.len, name.ch);
      fuzz::Fault("a file created outside the drive folders", path);
    }
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  return 0;
}
