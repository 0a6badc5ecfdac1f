// The program's modules: shared objects it loads only when their work is
// asked for (the window, the disk-image reader), so that a run without
// them starts without the libraries they link.
#pragma once

#include <string>

namespace mirelok::host {

void* ModuleSymbol(const char* file, const char* name, std::string& why);

// Loads the module `file` (such as "mirelok1-sdl.so"), looked for relative
// to the executable itself so that the build tree, any install prefix and
// an install moved elsewhere all work: beside it (the build tree), then in
// ../lib/mirelok1/ (an install), and first in the folder given to
// SetModuleFolder. Loaded once: a later call gives the same module, or the
// same reason, without looking again. Null with the reason in `why` when
// it cannot be loaded. For the program's one thread that loads modules.
void* LoadModule(const char* file, std::string& why);

// The function `name` of the module `file`, loaded as LoadModule loads it;
// null with the reason in `why` ("it has no NAME" for a module without it).
template <typename Function>
Function* ModuleFunction(const char* file, const char* name, std::string& why) {
  void* function = ModuleSymbol(file, name, why);
  return reinterpret_cast<Function*>(function);
}

// A folder to look in first: for test programs, which do not stand beside
// the modules. Never taken from the environment.
void SetModuleFolder(const char* folder);

}  // namespace mirelok::host
