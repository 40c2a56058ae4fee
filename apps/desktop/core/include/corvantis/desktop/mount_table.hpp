#pragma once

// The file systems mounted for this process, as the kernel lists them, and which of them
// may be looked at without a risk of waiting on a machine or a medium that is not there.
// Reading the list touches none of them: a network share that no longer answers blocks
// every look at a path on it, its file system's statistics included, but not its line here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvantis::desktop {

struct Mount {
  std::string point;  // where it is mounted, absolute, without escapes
  std::string type;   // the file system's type as the kernel names it ("ext4", "nfs4", "fuse.x")
  std::uint32_t major = 0;  // the device the kernel gives the file system
  std::uint32_t minor = 0;
  bool local = false;        // stays_local, as the table found it when read
  std::uint32_t id = 0;      // the kernel's number of the mount
  std::uint32_t parent = 0;  // the number of the mount it is mounted on

  bool operator==(const Mount&) const = default;
};

// The path's components below "/", for a path that is absolute and has no ".." (empty
// and "." components dropped); none for any other path: where ".." leads depends on links.
std::optional<std::vector<std::string>> absolute_components(std::string_view path);

class MountTable {
 public:
  // The mounts of this process (/proc/self/mountinfo); empty when the list cannot be read.
  static MountTable read();
  // The mounts of a list in the form of /proc/self/mountinfo, each told whether it stays local
  // by the sysfs at `sys`; lines that do not read are left out.
  static MountTable parse(std::string_view mountinfo, const std::filesystem::path& sys = "/sys");

  // The mounts a look at the absolute path `components` lead to passes through, as the path is
  // written: those whose point is a leading run of its components, the shorter points first
  // and, of mounts on one point, the one mounted last after the others. The last one holds
  // the path. Empty when no mount point leads the path.
  std::vector<const Mount*> leading(const std::vector<std::string>& components) const;

  // The mount that holds "/" for this process: the first on "/", and then those mounted over
  // it in turn. None when no mount is on "/".
  const Mount* root() const;

  // The mount a look at the absolute path `point` (written without "..", ".", empty components
  // or a trailing "/"), coming from inside the mount `from`, enters there, as the kernel goes:
  // a mount on that point mounted on `from`, and then those mounted over it in turn, the last
  // one. A mount on the point that a later mount of a folder above it has covered is not
  // entered. None when the look stays in `from`.
  const Mount* mount_on(const std::string& point, const Mount& from) const;
  // The mount that holds the absolute path `components`, links resolved, as the kernel has it;
  // root() for none.
  const Mount* holding(const std::vector<std::string>& components) const;

  const std::vector<Mount>& mounts() const { return mounts_; }

 private:
  std::optional<std::size_t> root_index() const;
  std::optional<std::size_t> over_of(const std::vector<std::size_t>& candidates,
                                     std::size_t under) const;

  std::vector<Mount> mounts_;
  std::vector<std::vector<std::string>> points_;  // each mount's point as components
  // The mounts on each point, in the order mounted, by point.
  std::unordered_map<std::string, std::vector<std::size_t>> on_;
  std::optional<std::size_t> root_;
};

// True when the files of `mount` stay where they are and a look at them answers at once (its
// `local` field aside): a
// file system on a fixed local disk or in memory. False for network file systems, file systems
// in user space (which may be either), automount points, the file systems of removable media
// (FAT, exFAT, NTFS, optical discs) and any file system on a USB, MMC or removable block device
// as `sys` (the sysfs root) tells.
bool stays_local(const Mount& mount, const std::filesystem::path& sys = "/sys");

}  // namespace corvantis::desktop
