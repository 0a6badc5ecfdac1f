// The file layer's part of the emulated PC: the table of open files, the
// drives, and what the run has learnt of its files. A type only; the one
// value is the `files` of host::Pc, and the file layer names its parts
// (platform/file_layer.h).
#pragma once

#include <limits.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "platform/fat_reader.h"
#include "text/strings.h"

namespace mirelok::files {

constexpr int MaxOpenFiles = 16;
constexpr int PathBytes = PATH_MAX;

struct Identity {
  dev_t dev;
  ino_t ino;
  // A file inside a disk image: its directory entry's offset in the image
  // plus 1, the image being dev and ino; 0 for a host file.
  std::uint64_t entry;
  bool operator==(const Identity&) const = default;
};

// A time stamp as the file system gives it.
struct Stamp {
  std::int64_t sec;
  std::uint32_t nsec;
  bool operator==(const Stamp&) const = default;
};

struct OpenFile {
  int fd;
  Identity id;
  bool copyOnWrite;        // rewriting a block takes new room on this file system
  bool unshare;            // the file system can be asked to give a range its own room
  bool memoryOnly;         // no disk behind the file system (tmpfs): nothing to write back
  std::uint64_t reserved;  // free room that the file system keeps for itself
  bool shared;             // the lock is shared: made exclusive before the first write
  bool linked;             // reached through a symbolic link, or the file has other names
  bool failed;             // a write through it failed
  // Open for reading only, and shared, until the first write through it:
  // a file in an overlay's merged folder, which an open for writing copies
  // up from the lower folder before the run knows what other file it is.
  bool deferred;
  // The bytes written since the disk was last asked to start writing them,
  // and how many make it worth asking (see NoteWritten).
  std::uint64_t unsentFrom, unsentTo;
  std::uint64_t writeBehind;
  // A file rewritten in place is flushed behind the program (`checked`):
  // the bytes written and not yet known to be on the disk, those before
  // the flush running began and those after, the bytes written since a
  // flush last began or ended, and all the bytes written.
  bool checked;
  std::uint64_t coveredFrom, coveredTo;
  std::uint64_t newerFrom, newerTo;
  std::uint64_t sinceFlush;
  std::uint64_t writtenTotal;
  // The size as last asked, and the file operation that asked (see SizeOf).
  bool sizeKnown;
  std::uint64_t knownSize;
  long sizeAskedAt;
  // The most bytes the file has been seen to hold (the run never shortens
  // a file it has open), and the end of the furthest write through it.
  std::uint64_t mostSize;
  std::uint64_t writtenEnd;
  // The end of the furthest write taken whole before a write through this
  // handle failed: what a break names as written back.
  std::uint64_t wholeEnd;
  bool dataFile;          // the file named first on the command line
  std::uint64_t readEnd;  // and of the furthest read
  // A file held shared: its change time and size when first asked, as the
  // run reads it (see SeenChanged).
  bool stampKnown;
  Stamp stamp;
  std::uint64_t stampSize;
  // The file of an image drive behind this handle (an index into
  // ImageFiles), -1 for a host file. Its fd is then the image's.
  int image;
  // A key file written beside the old one: oldFd holds the old file locked
  // until the new one, named `temp` for now, is renamed over `path`.
  int oldFd;
  char path[PathBytes];
  char temp[PathBytes];
};

// Where a FAT file system lies in its image, as its boot sector says: byte
// offsets from the image's start.
using FatGeometry = fat::Geometry;

struct ImageDrive {
  bool mapped;
  int fd;         // the image: read-write, or read-only when it cannot be written
  bool writable;  // opened for writing
  const char* readOnlyReason;
  int lockLevel;  // 0 none, 1 shared, 2 exclusive: never lowered in a run
  Identity id;    // the image file's
  int partition;  // 0 for a file system that fills the image
  FatGeometry fat;
  char path[PathBytes];
};

// A file of an image drive, shared by every handle on it: the clusters its
// bytes go to and its size as the handles see them, and its directory
// entry as the image holds it. Changes of size or chain reach the image
// when a handle that wrote it is closed (CommitImageFile).
struct ImageFile {
  bool used;
  int refs;
  int drive;
  std::uint64_t entryAt;  // the directory entry's offset in the image
  bool exists;            // the entry is there (else made when committed)
  std::uint64_t size;
  std::vector<std::uint32_t> clusters;
  std::uint64_t diskSize;
  std::vector<std::uint32_t> diskClusters;
  // The chain is a new one beside the old (a new key where the image has
  // room for two): committed only when everything went to it whole.
  bool fresh;
  bool growable;  // writes past the chain take free clusters (not for a new key)
  bool written;   // written since the last commit
  char name83[11];
};

// What other programs did to the files of the run, for the report of a
// crypt that stopped: a file it writes cut from `cutFrom` bytes to
// `cutTo`, and a file it reads held shared (a key) rewritten, after the
// first `steadyWritten` bytes written to the others.
struct Meddling {
  bool cut;
  std::uint64_t cutFrom, cutTo;
  bool changed;
  std::uint64_t steadyWritten;
};

// A DOS name opened in this run and the file it named at its first open: a
// later open of the name must find that file again. A file replaced while
// the program waited (an editor saving by rename, a sync tool) is another
// file, and writing the old file's crypted bytes into it would lose it.
struct KnownName {
  ShortString name;
  Identity id;
};

// All zero is the state of a run that has opened nothing, on no drive.
struct Table {
  // The status of the last operation, for TakeFileStatus.
  std::uint16_t pendingStatus;
  // The host folder of each drive, "" standing for the root folder "/", and
  // whether the drive is mapped.
  char driveRoot[26][PathBytes];
  bool driveMapped[26];
  OpenFile open[MaxOpenFiles];
  bool slotUsed[MaxOpenFiles];
  // A write that the disk took only in part, until the next write through
  // that handle (the block put back): whether there is one, and its slot.
  bool torn;
  int tornSlot;
  // Why the last OpenForUpdate found its file there, readable, but could not
  // open it for writing (null for another outcome), and the file's host path.
  const char* readOnlyReason;
  char readOnlyPath[PathBytes];
  Meddling meddled;
  // The names opened in this run.
  KnownName known[8];
  int knownCount;
  // The files that host outputs (trace, screenshots) write, which the
  // program never opens, and the entry taken next once all are used.
  Identity outputs[64];
  int outputCount;
  int nextOutput;
  // The drives mapped to disk images, and the files open on them.
  ImageDrive imageDrives[26];
  ImageFile imageFiles[MaxOpenFiles];
};

}  // namespace mirelok::files
