// A shared library opened by its soname when it is first needed, and the
// functions taken from it, so that a run that needs none of it never loads
// it.
#pragma once

#include <dlfcn.h>

namespace mirelok::host {

class SharedLibrary {
 public:
  explicit SharedLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) Failed();
  }

  // Takes the function `name` into `function`; does nothing after a failure.
  template <typename Function>
  void Find(Function& function, const char* name) {
    if (!ok_) return;
    function = reinterpret_cast<Function>(dlsym(handle_, name));
    if (function == nullptr) Failed();
  }

  // False when the library or one of its functions was not found; Why()
  // then says what.
  bool Ok() const { return ok_; }
  const char* Why() const { return why_; }

 private:
  void Failed() {
    ok_ = false;
    const char* why = dlerror();
    why_ = why != nullptr ? why : "a function is missing";
  }

  void* handle_;
  bool ok_ = true;
  const char* why_ = "";
};

}  // namespace mirelok::host
