/*
 * Tells what kind of file system holds a path from the type statfs reports: FAT and exFAT count as
 * lacking a change time, the listed network, cluster and FUSE types as shared, and every other
 * type as local.
 */
#include "corvantis/media_io/file_system_kind.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace corvantis::media_io {

FileSystemKind file_system_kind_of_type(unsigned long type) {
  switch (type) {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
      return FileSystemKind::WithoutChangeTime;
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case V9FS_MAGIC:
    case FUSE_SUPER_MAGIC:
      return FileSystemKind::Shared;
    default:
      return FileSystemKind::Local;
  }
}

std::optional<FileSystemKind> file_system_kind(const std::filesystem::path& path) {
  struct statfs info {};
  // A failed statfs, such as for a missing path, yields no kind at all rather than Local.
  if (::statfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_type is signed on some ABIs: the magic numbers are its low 32 bits.
  return file_system_kind_of_type(static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul);
}

}  // namespace corvantis::media_io
