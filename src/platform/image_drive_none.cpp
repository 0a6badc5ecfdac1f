// Builds without The Sleuth Kit (the web page's): no disk image is mapped
// to a drive, and --mount says so.
#include "platform/file_layer.h"

namespace mirelok {
namespace files {

int ImageDriveOf(const ShortString&) {
  return -1;
}

void OpenOnImage(FileHandle&, const ShortString&, int, bool) {
  Fail(StatusDriveNotReady);
}

bool MountImage(char, const char* path, int, std::string& error) {
  error = std::string("--mount: ") + path +
          " is not a folder, and disk images are not mapped to drives by this build";
  return false;
}

}  // namespace files
}  // namespace mirelok
