// DOS names on host folders. Drive letters map to folders; a DOS name is
// resolved component by component without regard to case.
#include <dirent.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/code_page.h"
#include "platform/dos_path.h"
#include "platform/file_layer.h"

namespace mirelok {
namespace files {

// dir + "/" + name into out; false when the path would be too long.
bool JoinPath(const char* dir, const char* name, char* out) {
  const std::size_t a = std::strlen(dir), b = std::strlen(name);
  if (a + 1 + b >= static_cast<std::size_t>(PathBytes)) return false;
  std::memcpy(out, dir, a);
  out[a] = '/';
  std::memcpy(out + a + 1, name, b + 1);
  return true;
}

// --- Host names ---------------------------------------------------------------
// DOS names are code page 437 and host names UTF-8. A DOS name part is looked
// up as its UTF-8 form; a folder entry matches it when the entry's own code
// page 437 form does, so that an entry whose name is not UTF-8 is found by
// its bytes, as the command line passes them.

bool HostName(const char* dosPart, char* out) {
  return host::DosToHost(dosPart, out, PathBytes);
}

// Whether the folder entry `entry` is `dosPart` without regard to the case
// of a to z.
bool SameDosName(const char* entry, const char* dosPart) {
  char dos[PathBytes];
  host::HostToDos(entry, dos, sizeof dos);
  return strcasecmp(dos, dosPart) == 0;
}

// -----------------------------------------------------------------------------

// The folder entry of `dir` that matches `name`: the exact name, else the one
// entry equal to it without regard to the case of a to z. Returns 0 when
// found, 2 when not, 5 when several entries differ from it only in case (which
// of them DOS would have meant cannot be told, so none is taken), or the
// status of a folder that cannot be read.
std::uint16_t FindEntry(const char* dir, const char* name, char* out) {
  char hostName[PathBytes];
  if (!HostName(name, hostName) || !JoinPath(dir, hostName, out)) return StatusPathNotFound;
  struct stat st;
  if (lstat(out, &st) == 0) {
    // The same DOS name also spelled as its own bytes, a name that is not
    // UTF-8 (a Latin-1 "\xE9" beside the UTF-8 "Θ", both byte 0xE9 to DOS):
    // either may be the one meant, so neither is taken.
    char raw[PathBytes], dos[PathBytes];
    if (std::strcmp(hostName, name) != 0 && JoinPath(dir, name, raw) && lstat(raw, &st) == 0) {
      host::HostToDos(name, dos, sizeof dos);
      if (std::strcmp(dos, name) == 0) return StatusAccessDenied;
    }
    return 0;
  }
  DIR* d = opendir(dir[0] != '\0' ? dir : "/");
  if (d == nullptr)
    return errno == EMFILE || errno == ENFILE ? StatusNoHandleLeft : StatusFileNotFound;
  int matches = 0;
  while (const dirent* e = readdir(d)) {
    if (SameDosName(e->d_name, name) && ++matches == 1 && !JoinPath(dir, e->d_name, out)) {
      matches = 2;  // a name too long to join is not taken either
    }
  }
  closedir(d);
  if (matches > 1) return StatusAccessDenied;
  return matches == 1 ? 0 : 2;
}

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves a DOS name to a host path. On success `path` names the file, or
// for a missing last component the path it would be created at. Returns 0 or
// the status of the failure; `missing` tells that only the last part is absent.
std::uint16_t Resolve(const ShortString& dosName, char* path, bool& missing) {
  missing = false;
  char name[256];
  NameText(dosName, name);
  const char* rest = name;
  const int drive = DriveOfName(name, rest);
  if (drive < 0 || !DriveMapped[drive]) return StatusDriveNotReady;
  const std::size_t rootLength = std::strlen(DriveRoot[drive]);
  std::strcpy(path, DriveRoot[drive]);
  rest = PathStart(rest);
  if (*rest == '\0') return StatusFileNotFound;
  while (*rest != '\0') {
    char part[256];
    bool last = false;
    if (const std::uint16_t status = NextPathPart(rest, part, last); status != 0) return status;
    if (std::strcmp(part, ".") == 0) {
      if (last) return StatusFileNotFound;
      continue;
    }
    if (std::strcmp(part, "..") == 0) {
      // Up one folder, but never above the drive's root.
      char* slash = std::strrchr(path, '/');
      if (std::strlen(path) <= rootLength || slash == nullptr) return StatusPathNotFound;
      *slash = '\0';
      if (last) return StatusFileNotFound;
      continue;
    }
    char next[PathBytes];
    const std::uint16_t found = FindEntry(path, part, next);
    if (found != 0 && found != 2) return found;
    if (found == StatusFileNotFound) {
      if (!last) return StatusPathNotFound;
      char hostPart[PathBytes];
      if (!HostName(part, hostPart) || !JoinPath(path, hostPart, next)) return StatusPathNotFound;
      std::strcpy(path, next);
      missing = true;
      return 0;
    }
    if (!last && !IsDirectory(next)) return StatusPathNotFound;
    std::strcpy(path, next);
  }
  return 0;
}

bool SameDosString(const ShortString& a, const ShortString& b) {
  return UpcaseString(a).View() == UpcaseString(b).View();
}

// The file named on the command line is the one crypted: it is held
// exclusively from its first open. Other files are held shared until written.
bool IsDataFileName(const ShortString& name) {
  const ShortString first = ArgumentText(1);
  return first.len > 0 && SameDosString(first, name);
}

// A name the command line cut at 255 characters is not the name the user
// typed, and may name another file.
bool WasCut(const ShortString& name) {
  const host::Options& o = host::TheHost().options;
  for (std::size_t i = 0; i < o.dosArgumentCut.size() && i < o.dosArguments.size(); ++i) {
    if (o.dosArgumentCut[i] && ShortString::From(o.dosArguments[i]).View() == name.View()) {
      return true;
    }
  }
  return false;
}

bool MapDrives(const host::Options& options, std::string& error) {
  for (ImageDrive& d : ImageDrives) {
    if (d.mapped) close(d.fd);
    d = ImageDrive{};
  }
  auto map = [&error](char drive, const char* folder, int partition = 0) {
    char real[PathBytes];
    struct stat st;
    if (partition == 0 && realpath(folder, real) != nullptr && IsDirectory(real)) {
      std::strcpy(DriveRoot[drive - 'A'], std::strcmp(real, "/") == 0 ? "" : real);
      DriveMapped[drive - 'A'] = true;
      if (ImageDrives[drive - 'A'].mapped) close(ImageDrives[drive - 'A'].fd);
      ImageDrives[drive - 'A'] = ImageDrive{};
      return true;
    }
    if (stat(folder, &st) != 0 || !S_ISREG(st.st_mode)) {
      error = std::string("--mount: ") + folder + " is not a folder nor a disk image file";
      return false;
    }
    // A disk image: the drive is the FAT file system inside it.
    DriveMapped[drive - 'A'] = false;
    return MountImage(drive, folder, partition, error);
  };
  if (!map('A', ".") || !map('Z', "/")) return false;
  std::strcpy(DriveRoot['C' - 'A'], DriveRoot[0]);  // the current folder too
  DriveMapped['C' - 'A'] = true;
  for (const host::Mount& m : options.mounts) {
    if (!map(m.drive, m.folder.c_str(), m.partition)) return false;
  }
  return true;
}

}  // namespace files
}  // namespace mirelok
