// Kinds of file system: room on those that write a rewritten block to new
// room (btrfs, ZFS, reflinked XFS), where a block is written only where the
// disk can take it whole; and the kernel's pseudo file systems, which hold
// no files to crypt.
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/falloc.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_layer.h"

namespace mirelok {
namespace files {

// What btrfs counts as free but keeps for itself: where data and metadata
// share their space, the free room it reports includes its global reserve,
// which a data write cannot have. 0 on any other file system, which does not
// know the request.
std::uint64_t BtrfsReserve(int fd) {
  constexpr std::size_t Slots = 32;
  alignas(btrfs_ioctl_space_args) static std::uint8_t
      buffer[sizeof(btrfs_ioctl_space_args) + Slots * sizeof(btrfs_ioctl_space_info)];
  auto* query = reinterpret_cast<btrfs_ioctl_space_args*>(buffer);
  query->space_slots = Slots;
  query->total_spaces = 0;
  if (ioctl(fd, BTRFS_IOC_SPACE_INFO, query) != 0) return 0;
  bool mixed = false;
  std::uint64_t reserve = 0;
  const std::uint64_t n = std::min<std::uint64_t>(query->total_spaces, Slots);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t flags = query->spaces[i].flags;
    if (flags & BTRFS_SPACE_INFO_GLOBAL_RSV) reserve = query->spaces[i].total_bytes;
    if ((flags & BTRFS_BLOCK_GROUP_DATA) && (flags & BTRFS_BLOCK_GROUP_METADATA)) mixed = true;
  }
  return mixed ? reserve : 0;
}

// The room the file system of `fd` has free for this user; false when it
// cannot tell.
bool FreeRoom(int fd, std::uint64_t& room) {
  struct statvfs vfs;
  if (fstatvfs(fd, &vfs) != 0) return false;
  room = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return true;
}

// Whether rewriting a block in place may need free room, and so could be
// taken in part: file systems that write every change to new blocks; and
// whether there is a disk behind the file system at all.
void LearnFileSystem(OpenFile& f) {
  struct statfs sf;
  f.copyOnWrite = false;
  f.unshare = false;
  f.memoryOnly = false;
  f.reserved = 0;
  if (fstatfs(f.fd, &sf) != 0) return;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
      f.memoryOnly = true;
      break;
    case 0x58465342:  // XFS: only blocks shared by reflinks are copied
      f.unshare = true;
      break;
    case 0x9123683E:  // btrfs
      f.copyOnWrite = true;
      f.reserved = BtrfsReserve(f.fd);
      break;
    case 0x2FC12FC1:  // ZFS
    case 0xCA451A4E:  // bcachefs
    case 0x3434:      // NILFS
      f.copyOnWrite = true;
      break;
    default:
      break;
  }
}

// Makes sure the disk can take `count` bytes at `offset` whole before they
// are written: a block taken in part on a copying file system could not be
// put back either, since the put-back needs new room too. False (disk full)
// with nothing written when it cannot.
bool RoomForRewrite(OpenFile& f, std::uint64_t offset, std::uint16_t count) {
  if (f.unshare) {
    if (fallocate(f.fd, FALLOC_FL_UNSHARE_RANGE, static_cast<off_t>(offset), count) == 0) {
      return true;
    }
    if (errno == ENOSPC || errno == EDQUOT) return false;
    f.unshare = false;  // not a reflink file system: blocks are rewritten in place
    return true;
  }
  if (!f.copyOnWrite) return true;
  std::uint64_t room = 0;
  return !FreeRoom(f.fd, room) || room >= count + CopyHeadroom + f.reserved;
}

// The kernel's own file systems (procfs, sysfs and the like): their files
// tell a size of 0 or 4,096 whatever they hold, and writing them sets the
// kernel's controls. No disk is there, as DOS says of a drive not ready.
bool IsPseudoFileSystem(unsigned long type) {
  switch (type) {
    case 0x9FA0:      // procfs
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x0027E0EB:  // cgroup
    case 0x63677270:  // cgroup2
    case 0x6165676C:  // pstore
    case 0xDE5E81E4:  // efivarfs
    case 0xCAFE4A11:  // bpf
    case 0xF97CFF8C:  // selinuxfs
    case 0x43415D53:  // smackfs
    case 0x42494E4D:  // binfmt_misc
    case 0x6E736673:  // nsfs
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
      return true;
    default:
      return false;
  }
}

bool PseudoFileSystemAt(const char* path, bool folder) {
  char at[PathBytes];
  std::strcpy(at, path);
  if (char* slash = std::strrchr(at, '/'); folder && slash != nullptr) *slash = '\0';
  struct statfs sf;
  return statfs(at[0] != '\0' ? at : "/", &sf) == 0 &&
         IsPseudoFileSystem(static_cast<unsigned long>(sf.f_type));
}

}  // namespace files
namespace host {

bool OnPseudoFileSystem(int fd) {
  struct statfs sf;
  return fstatfs(fd, &sf) == 0 && files::IsPseudoFileSystem(static_cast<unsigned long>(sf.f_type));
}

}  // namespace host
}  // namespace mirelok
