// The faults --fail injects into the file operations.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_layer.h"

namespace mirelok {
namespace files {

// The failure that --fail injects into this operation, if it is the one.
host::FaultKind InjectedFault() {
  host::Host& h = host::TheHost();
  host::Pc& pc = host::ThePc();
  ++pc.clock.fileOperations;
  if (h.options.failAt == 0 || pc.clock.fileOperations != h.options.failAt)
    return host::FaultKind::None;
  host::Trace("fail %ld", pc.clock.fileOperations);
  if (h.options.failKind == host::FaultKind::Break) {
    host::BreakRequested = 1;  // as a signal arriving now would
    return host::FaultKind::None;
  }
  return h.options.failKind;
}

// Removes the file behind a handle from its folder, as if it had vanished.
void Vanish(FileHandle& handle) {
  char link[64];
  char target[PathBytes];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", FdOf(handle));
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n > 0) {
    target[n] = '\0';
    unlink(target);
  }
}

// Cuts the file behind a handle at the handle's position, as a program that
// takes no lock might while the run uses it.
void Cut(FileHandle& handle) {
  if (Files[handle.slot].image >= 0) return CutImageFile(Files[handle.slot], handle.position);
  if (ftruncate(FdOf(handle), static_cast<off_t>(handle.position)) != 0) {
    host::Warn("--fail: cannot cut %s: %s", handle.name, std::strerror(errno));
  }
}

// The faults that happen to the file rather than to the operation.
void InjectIntoFile(FileHandle& handle, host::FaultKind fault) {
  if (fault == host::FaultKind::Vanished) Vanish(handle);
  if (fault == host::FaultKind::Cut) Cut(handle);
}

}  // namespace files
}  // namespace mirelok
