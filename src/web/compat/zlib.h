// The browser build has no zlib (Emscripten's port would be downloaded at
// build time). The only use is reading gzipped console fonts from the host's
// folders, which the virtual drive does not hold, so opening one always
// fails and the built-in font is drawn instead.
#pragma once

typedef struct gzFile_s* gzFile;

inline gzFile gzopen(const char*, const char*) {
  return nullptr;
}
inline int gzread(gzFile, void*, unsigned) {
  return -1;
}
inline int gzclose(gzFile) {
  return 0;
}
