// The kernel's list of mounts: which mount holds a path, and which mounts may be looked at
// without waiting on a machine or a medium that may be gone.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/mount_table.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMountInfo =
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "40 27 0:40 / /mnt/nas rw,relatime shared:5 - nfs4 srv:/music rw\n"
    "41 27 8:17 / /media/dj/USB\\040STICK rw master:1 - vfat /dev/sdb1 rw\n"
    "not a line of the list\n"
    "42 27 259:2 / /home rw - ext4 /dev/nvme0n1p2 rw\n"
    "43 42 0:41 / /home/dj/cloud rw - fuse.rclone remote: rw\n"
    "44 42 259:3 / /home rw - btrfs /dev/nvme0n1p3 rw\n"  // mounted over the first /home
    "45 27 0:42 /sub /srv/music\\134set rw - ext4 /dev/vdb rw\n";

std::vector<std::string> points(const std::vector<const Mount*>& mounts) {
  std::vector<std::string> out;
  for (const Mount* mount : mounts) out.push_back(mount->point + " " + mount->type);
  return out;
}

TEST(MountTable, ReadsTheKernelsListAndFindsTheMountsAPathLeadsThrough) {
  const MountTable table = MountTable::parse(kMountInfo);
  ASSERT_EQ(table.mounts().size(), 7u);
  EXPECT_EQ(table.mounts()[2], (Mount{"/media/dj/USB STICK", "vfat", 8, 17, false, 41, 27}));
  EXPECT_EQ(table.mounts()[6].point, "/srv/music\\set");
  EXPECT_EQ(points({table.root()}), std::vector<std::string>{"/ ext4"});

  // path | the mounts whose points lead it, as written | the mount that holds it, as the kernel
  // enters mounts (a mount covered by a later mount of a folder above it is not entered)
  const struct {
    const char* path;
    std::vector<std::string> leading;
    std::string holding;
  } cases[] = {
      {"/mnt/nas/set/a.wav", {"/ ext4", "/mnt/nas nfs4"}, "/mnt/nas nfs4"},
      {"/mnt/nas2/a.wav", {"/ ext4"}, "/ ext4"},
      {"/media/dj/USB STICK/a.mp3",
       {"/ ext4", "/media/dj/USB STICK vfat"},
       "/media/dj/USB STICK vfat"},
      {"/home//dj/./Music/a.wav", {"/ ext4", "/home ext4", "/home btrfs"}, "/home btrfs"},
      {"/home/dj/cloud/a.wav",
       {"/ ext4", "/home ext4", "/home btrfs", "/home/dj/cloud fuse.rclone"},
       "/home btrfs"},
      {"/srv/music\\set/a.wav", {"/ ext4", "/srv/music\\set ext4"}, "/srv/music\\set ext4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto components = absolute_components(c.path);
    ASSERT_TRUE(components);
    EXPECT_EQ(points(table.leading(*components)), c.leading);
    EXPECT_EQ(points({table.holding(*components)}), std::vector<std::string>{c.holding});
  }
  EXPECT_FALSE(absolute_components("relative/a.wav"));
  EXPECT_FALSE(absolute_components("/home/dj/../other/a.wav"));
  EXPECT_EQ(*absolute_components("/a//b/./c/"), (std::vector<std::string>{"a", "b", "c"}));
}

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// A sysfs of its own: a disk of the machine, a USB stick, a card in a reader and a disk that
// says it is removable, each with a partition.
fs::path fake_sys(const fs::path& root) {
  const fs::path devices = root / "devices";
  const struct {
    const char* device;
    const char* disk;
    const char* removable;
  } disks[] = {
      {"254:1", "pci0000:00/virtio1/block/vda", "0"},
      {"8:17", "pci0000:00/usb1/1-1/host2/block/sdb", "0"},
      {"179:1", "platform/mmc_host/mmc0/mmc0:0001/block/mmcblk0", "0"},
      {"8:33", "pci0000:00/ata3/host3/block/sdc", "1"},
  };
  fs::create_directories(root / "dev" / "block");
  for (const auto& d : disks) {
    const fs::path disk = devices / d.disk;
    write_file(disk / "removable", d.removable);
    const fs::path partition = disk / (disk.filename().string() + "1");
    write_file(partition / "partition", "1");
    fs::create_directory_symlink(partition, root / "dev" / "block" / d.device);
  }
  return root;
}

TEST(MountTable, OnlyFileSystemsOnFixedLocalDisksOrInMemoryStayLocal) {
  test_support::TempDir dir;
  const fs::path sys = fake_sys(dir.path());
  // type | device | stays local
  const struct {
    const char* type;
    std::uint32_t major;
    std::uint32_t minor;
    bool stays;
  } cases[] = {
      {"ext4", 254, 1, true},   {"tmpfs", 0, 30, true},       {"btrfs", 0, 35, true},
      {"ext4", 8, 17, false},   {"ext4", 179, 1, false},      {"xfs", 8, 33, false},
      {"ext4", 9, 9, true},  // no such device in sysfs
      {"nfs4", 0, 40, false},   {"cifs", 0, 41, false},       {"fuse", 0, 42, false},
      {"fuseblk", 8, 2, false}, {"fuse.sshfs", 0, 43, false}, {"autofs", 0, 44, false},
      {"vfat", 254, 1, false},  {"exfat", 254, 1, false},     {"iso9660", 11, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.major) + ":" +
                 std::to_string(c.minor));
    EXPECT_EQ(stays_local(Mount{"/x", c.type, c.major, c.minor}, sys), c.stays);
  }
}

}  // namespace
}  // namespace corvantis::desktop
