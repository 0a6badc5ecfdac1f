// The parts of the file layer, shared among its files: the table of open
// files, DOS name resolution (dos_names.cpp), file identity and locks
// (file_identity.cpp), room on copying file systems (disk_room.cpp), the
// write-behind of long writes (write_back.cpp), the injected faults
// (file_faults.cpp), opening and creating (file_open.cpp) and the transfers
// and the rest of the handles (files.cpp).
#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/file_table.h"
#include "platform/host.h"

namespace mirelok {
namespace files {

// The names of the file layer for its parts of the emulated PC (host::Pc's
// `files`, described in platform/file_table.h): one value, which a run
// starts from fresh.

// --- Status (files.cpp) ------------------------------------------------------
enum class Transfer { None, Read, Write };

std::uint16_t StatusFromErrno(int error, Transfer transfer);

inline constexpr auto& PendingFileStatus = host::PcInstance.files.pendingStatus;
void Fail(std::uint16_t status);

// --- DOS names (dos_names.cpp) -----------------------------------------------
// The host folder of each drive, "" standing for the root folder "/".
inline constexpr auto& DriveRoot = host::PcInstance.files.driveRoot;
inline constexpr auto& DriveMapped = host::PcInstance.files.driveMapped;

// dir + "/" + name into out; false when the path would be too long.
bool JoinPath(const char* dir, const char* name, char* out);
bool IsDirectory(const char* path);
// Resolves a DOS name to a host path. On success `path` names the file, or
// for a missing last component the path it would be created at. Returns 0 or
// the status of the failure; `missing` tells that only the last part is absent.
std::uint16_t Resolve(const ShortString& dosName, char* path, bool& missing);
bool SameDosString(const ShortString& a, const ShortString& b);
bool IsDataFileName(const ShortString& name);
bool WasCut(const ShortString& name);
// Maps A: and C: to the current folder, Z: to "/" and the --mount drives.
bool MapDrives(const host::Options& options, std::string& error);

// --- Identity and locks (file_identity.cpp) ----------------------------------
inline Identity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, 0};
}

// `created`: the name now names a new file, whatever it named before.
void RememberName(const ShortString& name, Identity id, bool created = false);
bool Lock(int fd, bool exclusive);
std::uint16_t CheckFile(const ShortString& name, const struct stat& st, bool creating = false);
std::uint16_t CheckStillNamed(int fd, const char* path);
// A file bind-mounted over the name (or another mount's root): like a
// link, another file than the folder's own, and never written through.
bool IsMountPoint(int fd, const char* path);
// Whether an open file is the trace that the host writes, by whatever path.
bool IsTraceFile(int fd);
// Whether `path` is in an overlay's merged folder: a file there is copied
// up from the lower folder when it is first opened for writing.
bool OverlayAt(const char* path);
// A file that an overlay copied up has the number of its copy now.
void RenewIdentity(Identity before, Identity after);

// --- Room (disk_room.cpp) ----------------------------------------------------
// The room a new key file takes: with this much free beside the old key, the
// new one is written under a temporary name and renamed over it.
constexpr std::uint64_t NewKeyRoom = 1u << 20;
// Headroom kept on file systems that copy a block when it is rewritten, for
// the folder and extent records that the copy needs besides its data.
constexpr std::uint64_t CopyHeadroom = 256u << 10;

// --- Write-behind (write_back.cpp) -------------------------------------------
// How much is written before the disk is asked to start writing it out (see
// NoteWritten): a few MiB of a file rewritten in place; a key, 1 MiB
// written in one go and flushed at once, a quarter MiB at a time.
constexpr std::uint64_t WriteBehindBytes = 4u << 20;
constexpr std::uint64_t NewFileWriteBehindBytes = 256u << 10;

// --- Open files (file_open.cpp) ----------------------------------------------
inline constexpr auto& Files = host::PcInstance.files.open;
inline constexpr auto& SlotUsed = host::PcInstance.files.slotUsed;
inline constexpr auto& Torn = host::PcInstance.files.torn;
inline constexpr auto& TornSlot = host::PcInstance.files.tornSlot;

int FdOf(const FileHandle& handle);
int OpenSlotOf(Identity id);
void FreeSlot(int slot);
// Drops a key file written beside the old one, leaving the old one as it was.
void DropReplacement(OpenFile& f);
// Puts a key file written beside the old one in the old one's place, for
// good: written through, renamed over it, and the folder written through.
std::uint16_t CommitReplacement(OpenFile& f);
void Open(FileHandle& handle, const ShortString& name, bool create);
// The steps of an open, shared with the image drives.
void Release(FileHandle& handle);
void RecordName(FileHandle& handle, const ShortString& name);
int FreeSlotIndex();
void Install(FileHandle& handle, int slot, int fd, const struct stat& st, bool shared, bool linked);
// Notes that `path` is there and readable but cannot be written, and why.
void NoteReadOnly(const char* path, const char* reason);
inline constexpr auto& ReadOnlyReason = host::PcInstance.files.readOnlyReason;
inline constexpr auto& ReadOnlyPath = host::PcInstance.files.readOnlyPath;

// --- Room (disk_room.cpp) ----------------------------------------------------
// What btrfs counts as free but keeps for itself (0 elsewhere).
std::uint64_t BtrfsReserve(int fd);
// The room the file system of `fd` has free for this user; false when it
// cannot tell.
bool FreeRoom(int fd, std::uint64_t& room);
void LearnFileSystem(OpenFile& f);
bool RoomForRewrite(OpenFile& f, std::uint64_t offset, std::uint16_t count);
bool IsPseudoFileSystem(unsigned long type);
// Whether the file at `path`, or with `folder` the folder it is to be made
// in, is on one of the kernel's pseudo file systems.
bool PseudoFileSystemAt(const char* path, bool folder);

// --- Write-behind (write_back.cpp) -------------------------------------------
// Sets up an open file's write-behind: the disk asked to write every `step`
// bytes, and with `checked` the file flushed behind the program.
void StartWriteBehind(OpenFile& f, std::uint64_t step, bool checked);
// After a write of [from, to) through `handle`: when a flush behind the
// program found that the disk failed, the write fails (its status stored).
void NoteWritten(FileHandle& handle, OpenFile& f, std::uint64_t from, std::uint64_t to);
// Waits for the flush running behind the program for this file, if any:
// 0, or the errno of its failure. Before the file's flush or close.
int CollectFlush(OpenFile& f);
// A flush failed: the kernel reports a failure of the file, not of a
// range, so every byte written and not yet found on the disk by an
// earlier flush is now unknown (recorded in the handle), and nothing of
// the file is trusted (a new key written beside the old one is dropped).
void LoseUnchecked(FileHandle& handle, OpenFile& f);

// --- Injected faults (file_faults.cpp) ---------------------------------------
// The failure that --fail injects into this operation, if it is the one.
host::FaultKind InjectedFault();
// The faults that happen to the file rather than to the operation.
void InjectIntoFile(FileHandle& handle, host::FaultKind fault);
// Cuts the file behind a handle at the handle's position.
void Cut(FileHandle& handle);

// --- Image drives (image_drive.cpp, image_files.cpp, fat_write.cpp) --------------
inline constexpr auto& ImageDrives = host::PcInstance.files.imageDrives;

inline constexpr auto& ImageFiles = host::PcInstance.files.imageFiles;

// Maps `drive` to the FAT file system of the image at `path` (with
// `partition`, that partition of its table); false with a message.
bool MountImage(char drive, const char* path, int partition, std::string& error);
// The image drive a DOS name is on, -1 for another drive.
int ImageDriveOf(const ShortString& name);
// OpenForUpdate and CreateEmpty on an image drive.
void OpenOnImage(FileHandle& handle, const ShortString& name, int drive, bool create);
// pread and pwrite of a handle's file, host or image: file offsets; on an
// image they go to the file's clusters, a write past them taking free ones.
ssize_t ReadAt(OpenFile& f, void* buffer, std::size_t n, std::uint64_t at);
ssize_t WriteAt(OpenFile& f, const void* buffer, std::size_t n, std::uint64_t at);
// The size of a file of an image drive as its handles see it.
std::uint64_t ImageFileSize(const OpenFile& f);
// Cuts a file of an image drive at `at` (the --fail fault).
void CutImageFile(OpenFile& f, std::uint64_t at);
// When a handle on a file of an image drive is closed: with `keep`, what
// it wrote of size and chain is put into every FAT copy and the directory
// entry (a status on failure); without, a fresh chain is dropped. The
// handle's share of the file is given up.
std::uint16_t CloseImageFile(OpenFile& f, bool keep);

// FAT bookkeeping (fat_write.cpp), on the image's descriptor.
// The entries of FAT copy 0, read whole.
bool LoadFat(const ImageDrive& d, std::vector<std::uint8_t>& fat);
std::uint32_t FatEntryOf(const ImageDrive& d, const std::vector<std::uint8_t>& fat,
                         std::uint32_t cluster);
// Writes a cluster's entry into every FAT copy (and into `fat`).
bool SetFatEntry(const ImageDrive& d, std::vector<std::uint8_t>& fat, std::uint32_t cluster,
                 std::uint32_t value);
std::uint32_t EndOfChain(const ImageDrive& d);
// Up to `count` free clusters, none of them in a chain that a file of the
// run is to take.
std::vector<std::uint32_t> FreeClusters(const ImageDrive& d, const std::vector<std::uint8_t>& fat,
                                        std::size_t count);
// A free entry of the root folder (offset in the image) for a new file
// `name83`, 0 for none or when an entry of that name is there (`named`).
std::uint64_t FreeRootEntry(const ImageDrive& d, const std::vector<std::uint8_t>& fat,
                            const char name83[11], bool& named);
// Puts an image file's chain and size into the FAT copies and its entry.
std::uint16_t CommitImageFile(ImageFile& file);
// The image offset of byte `at` of cluster `cluster`.
using fat::ClusterOffset;

// --- Reports (crypt_report.cpp) ---------------------------------------------
// How far a crypt got through a file of `m` bytes, after `lead`: bytes
// [0, n) crypted, [n, k) in an unknown state, [k, m) as they were. The
// characters written to `out`, as snprintf counts them.
int FormatCryptRange(char* out, std::size_t size, const char* lead, std::uint64_t n,
                     std::uint64_t k, std::uint64_t m);

// --- Handles (files.cpp) -----------------------------------------------------
inline constexpr auto& Meddled = host::PcInstance.files.meddled;

// A break request is acted on at the next file operation, except between a
// write that the disk took only in part and the write that puts it back.
void BreakPoint(const FileHandle* writing);

}  // namespace files
}  // namespace mirelok
