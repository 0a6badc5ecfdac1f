#include "recover/file_type.h"

#ifndef MIRELOK_RECOVER_NO_LIBMAGIC
#include <magic.h>
#endif

namespace mirelok::recover {

#ifdef MIRELOK_RECOVER_NO_LIBMAGIC
// A build without libmagic (the web page) names no type.
FileType::FileType() = default;
FileType::~FileType() = default;
std::string FileType::Of(const std::vector<std::uint8_t>&) {
  return "unknown";
}
#else
FileType::FileType() {
  magic_t cookie = magic_open(MAGIC_NONE);
  if (cookie != nullptr && magic_load(cookie, nullptr) != 0) {
    magic_close(cookie);
    cookie = nullptr;
  }
  cookie_ = cookie;
}

FileType::~FileType() {
  if (cookie_ != nullptr) magic_close(static_cast<magic_t>(cookie_));
}

std::string FileType::Of(const std::vector<std::uint8_t>& bytes) {
  if (cookie_ == nullptr) return "unknown (no file type database)";
  if (bytes.empty()) return "empty";
  const char* text = magic_buffer(static_cast<magic_t>(cookie_), bytes.data(), bytes.size());
  return text == nullptr ? "unknown" : text;
}
#endif

}  // namespace mirelok::recover
