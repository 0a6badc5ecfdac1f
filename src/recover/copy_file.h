// The file of a restored copy: made in its folder with no name (or a short
// temporary one), named only when it is complete and on the disk, never
// replacing a file. Under a --restore-into folder the folders of the copy's
// path are opened one by one without following a link, so that the copy
// lands inside that folder whatever links the tree holds.
#pragma once

#include <set>
#include <string>

namespace mirelok::recover {

class CopyFile {
 public:
  CopyFile() = default;
  CopyFile(const CopyFile&) = delete;
  CopyFile& operator=(const CopyFile&) = delete;
  ~CopyFile();

  // Makes the folders of the copy that are missing and the unnamed file.
  // The copy is `root`/`path` with `root` not empty (the folder of
  // --restore-into, followed as given): no folder of `path` is reached
  // through a symbolic link, and one that is a link is refused; with `root`
  // empty it is `path` as given. The folders that gain an entry (the
  // copy's own included) are added to `changed`.
  bool Create(const std::string& root, const std::string& path, std::set<std::string>& changed,
              std::string& error);
  int fd() const { return fd_; }
  // The copy's name as the user reads it.
  const std::string& Name() const { return shown_; }
  // Gives the finished file its name, never replacing a file of that name.
  bool Publish(std::string& error);
  // Closes the file; false when the close reports a failed write.
  bool Close(std::string& error);
  // Removes the name given by Publish (a copy that failed after it).
  void Unpublish();

 private:
  int fd_ = -1, dir_ = -1;   // the file, and the folder it is made in
  std::string shown_;        // the copy's name as the user reads it
  std::string name_, temp_;  // its name in dir_, and a temporary name there
  bool published_ = false;
};

// Removes a restore's temporary file when a signal ends the process.
void RemoveCopyOnSignals();

// Syncs each folder of `folders` (and empties it); false with the first
// failure in `error`.
bool SyncFolders(std::set<std::string>& folders, std::string& error);

}  // namespace mirelok::recover
