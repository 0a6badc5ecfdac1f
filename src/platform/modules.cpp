#include "platform/modules.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace mirelok::host {
namespace {

std::string FirstFolder;

// The modules asked for so far (the program has a few), each with its
// handle or the reason it could not be loaded.
struct Loaded {
  std::string file;
  void* module = nullptr;
  std::string failure;
};
Loaded Modules[4];

void* Find(const char* file, std::string& why) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    why = "the program cannot find its own path";
    return nullptr;
  }
  // A running binary that was replaced reads as "PATH (deleted)"; its folder
  // is still the one to look in.
  std::string folder(exe, static_cast<std::size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  const std::string candidates[] = {FirstFolder.empty() ? "" : FirstFolder + file, folder + file,
                                    folder + "../lib/mirelok1/" + file};
  why.clear();
  for (const std::string& path : candidates) {
    if (path.empty() || access(path.c_str(), F_OK) != 0) continue;
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    // Found but not loadable (a library it links missing, say): that is the
    // reason to give.
    const char* reason = dlerror();
    if (why.empty()) why = reason != nullptr ? reason : path + ": cannot be loaded";
  }
  if (why.empty()) {
    why = std::string(file) + " is neither in " + folder + " nor in " + candidates[2];
  }
  return nullptr;
}

}  // namespace

void SetModuleFolder(const char* folder) {
  FirstFolder = folder != nullptr && *folder != '\0' ? std::string(folder) + "/" : "";
}

void* LoadModule(const char* file, std::string& why) {
  for (Loaded& m : Modules) {
    if (m.file.empty()) {
      m.file = file;
      m.module = Find(file, m.failure);
    }
    if (m.file == file) {
      why = m.failure;
      return m.module;
    }
  }
  return Find(file, why);  // more modules than kept: looked for each time
}

void* ModuleSymbol(const char* file, const char* name, std::string& why) {
  void* module = LoadModule(file, why);
  if (module == nullptr) return nullptr;
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) why = std::string("it has no ") + name;
  return symbol;
}

}  // namespace mirelok::host
