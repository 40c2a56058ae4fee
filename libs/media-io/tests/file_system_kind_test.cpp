// The kind of a file system by its statfs type: shared ones (reached by other machines, or in
// user space) and those without a status-change time are told apart from local ones.

#include "corvantis/media_io/file_system_kind.hpp"

#include <gtest/gtest.h>

namespace corvantis::media_io {
namespace {

TEST(FileSystemKind, IsToldByTheStatfsType) {
  const struct {
    const char* name;
    unsigned long type;
    FileSystemKind kind;
  } cases[] = {
      {"ext4", 0xEF53, FileSystemKind::Local},
      {"btrfs", 0x9123683E, FileSystemKind::Local},
      {"xfs", 0x58465342, FileSystemKind::Local},
      {"tmpfs", 0x01021994, FileSystemKind::Local},
      {"overlay", 0x794C7630, FileSystemKind::Local},
      {"vfat", 0x4D44, FileSystemKind::WithoutChangeTime},
      {"exfat", 0x2011BAB0, FileSystemKind::WithoutChangeTime},
      {"nfs", 0x6969, FileSystemKind::Shared},
      {"smb", 0x517B, FileSystemKind::Shared},
      {"cifs", 0xFF534D42, FileSystemKind::Shared},
      {"smb2", 0xFE534D42, FileSystemKind::Shared},
      {"ceph", 0x00C36400, FileSystemKind::Shared},
      {"9p", 0x01021997, FileSystemKind::Shared},
      {"fuse (sshfs and the like)", 0x65735546, FileSystemKind::Shared},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_system_kind_of_type(c.type), c.kind);
  }
}

TEST(FileSystemKind, IsNoneForAPathThatCannotBeAsked) {
  EXPECT_FALSE(file_system_kind("/nonexistent/folder/of/no/one"));
}

}  // namespace
}  // namespace corvantis::media_io
