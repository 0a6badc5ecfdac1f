// The parts of the file layer, shared among its files: the table of open
// files, DOS name resolution (dos_names.cpp), file identity and locks
// (file_identity.cpp), room on copying file systems (disk_room.cpp), the
// write-behind of long writes (write_back.cpp), the injected faults
// (file_faults.cpp), opening and creating (file_open.cpp) and the transfers
// and the rest of the handles (files.cpp).
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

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
  return {st.st_dev, st.st_ino};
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
