/*
 * Reads the kernel's mountinfo list to answer which mount holds a path and whether that mount
 * stays local. parse turns each line into a Mount, keeps its point split into components, marks it
 * local by its type and by its block device under `sys`, and files its index in `on_` under the
 * joined point. mounts_, points_ and the lists in `on_` share one index per accepted line.
 * root_index picks the mount seen at "/", and holding walks a path's components down from it,
 * stepping at each prefix into the topmost mount stacked on the current one. leading lists the
 * mounts whose points lead a path, shortest point first.
 */
#include "corvantis/desktop/mount_table.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;

// Network file systems, automount points and file systems that may be either.
constexpr std::array<std::string_view, 19> kRemoteTypes{
    "nfs",    "nfs4",      "cifs", "smb3",  "smbfs", "ncpfs", "afs",    "ceph",   "9p",      "coda",
    "lustre", "glusterfs", "gfs2", "ocfs2", "davfs", "gpfs",  "beegfs", "autofs", "virtiofs"};
// The file systems of sticks, cards and discs.
constexpr std::array<std::string_view, 9> kRemovableMediaTypes{
    "vfat", "msdos", "exfat", "ntfs", "ntfs3", "iso9660", "udf", "hfs", "hfsplus"};

// Only exact string equality counts, with no prefix matching.
template <std::size_t N>
bool is_one_of(std::string_view type, const std::array<std::string_view, N>& types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The list's escapes ("\040" for a space, "\134" for a backslash) read back.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs three octal digits after the backslash, the first 0 to 3 so the value fits a
    // byte. For "\040" that is 4*8 = 32, a space, and for "\134" it is 64+3*8+4 = 92, a backslash.
    // A backslash that starts no such escape is copied as it stands.
    const bool octal = text[i] == '\\' && i + 3 < text.size();
    if (octal && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
        text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                      (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    // When no space is left, find gives npos and min clamps it to the end; empty spans between
    // adjacent spaces are skipped.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

bool read_number(std::string_view text, std::uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits that fit 32 bits, so "12a", "" and anything above 4294967295 all
  // fail.
  return error == std::errc() && end == text.data() + text.size();
}

// One line: id, parent, major:minor, root, mount point, options, optional fields, "-", type,
// source, super options.
std::optional<Mount> mount_of_line(std::string_view line) {
  const auto fields = fields_of(line);
  const auto dash = std::find(fields.begin(), fields.end(), "-");
  // At least six fields must come before "-" (id through options) and one, the type, after it;
  // anything shorter is not read as a mount.
  if (fields.size() < 6 || dash == fields.end() || dash + 1 == fields.end() ||
      dash - fields.begin() < 6) {
    return std::nullopt;
  }
  const std::string_view device = fields[2];
  const std::size_t colon = device.find(':');
  Mount mount;
  // The device field must be "major:minor", so "8:1" gives major 8 and minor 1; a missing colon or
  // a bad number drops the line.
  if (!read_number(fields[0], mount.id) || !read_number(fields[1], mount.parent) ||
      colon == std::string_view::npos || !read_number(device.substr(0, colon), mount.major) ||
      !read_number(device.substr(colon + 1), mount.minor)) {
    return std::nullopt;
  }
  mount.point = unescaped(fields[4]);
  mount.type = unescaped(*(dash + 1));
  // A point that is not absolute cannot be placed in the tree and is dropped.
  if (!mount.point.starts_with('/')) return std::nullopt;
  return mount;
}

bool starts_with_components(const std::vector<std::string>& path,
                            const std::vector<std::string>& lead) {
  // Compares whole components, so "/media/usb" leads "/media/usb/a" but not "/media/usb2/a"; the
  // empty lead of "/" leads every path.
  return lead.size() <= path.size() && std::equal(lead.begin(), lead.end(), path.begin());
}

// "/" and the components, each after a "/": "/" alone for none.
std::string joined_point(const std::vector<std::string>& components) {
  if (components.empty()) return "/";
  std::string point;
  // For {"mnt", "a"} this gives "/mnt/a".
  for (const std::string& component : components) point += "/" + component;
  return point;
}

std::string first_line(const fs::path& file) {
  // A file that cannot be opened gives an empty line, which matches no expected value.
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether the block device major:minor sits on a USB or MMC bus or says it is removable.
bool is_removable_device(const Mount& mount, const fs::path& sys) {
  if (mount.major == 0) return false;  // no block device: memory, or a pseudo file system
  std::error_code error;
  // The entry under dev/block named like "8:1" is a link into the device tree; when it cannot be
  // resolved the device counts as not removable.
  const fs::path device = fs::canonical(
      sys / "dev" / "block" / (std::to_string(mount.major) + ":" + std::to_string(mount.minor)),
      error);
  if (error) return false;
  const std::string& text = device.native();
  if (text.find("/usb") != std::string::npos || text.find("/mmc") != std::string::npos) {
    return true;
  }
  // A partition sits inside its disk's directory and the removable flag is on the disk; if the
  // check for "partition" fails, the device itself is read.
  const fs::path disk = fs::exists(device / "partition", error) ? device.parent_path() : device;
  return first_line(disk / "removable") == "1";
}

}  // namespace

std::optional<std::vector<std::string>> absolute_components(std::string_view path) {
  // Relative paths are refused, and ".." is refused because it cannot be settled without the file
  // system; "." and empty parts are skipped, so "//a/./b/" gives {"a", "b"}.
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string> components;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") components.emplace_back(part);
    at = end + 1;
  }
  return components;
}

MountTable MountTable::read() {
  // An unreadable list yields empty text, so the table has no mounts and root() is null.
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

MountTable MountTable::parse(std::string_view mountinfo, const fs::path& sys) {
  MountTable table;
  std::size_t at = 0;
  while (at < mountinfo.size()) {
    const std::size_t end = std::min(mountinfo.find('\n', at), mountinfo.size());
    auto mount = mount_of_line(mountinfo.substr(at, end - at));
    // A line whose point holds ".." is dropped like a malformed line.
    auto point = mount ? absolute_components(mount->point) : std::nullopt;
    if (point) {
      mount->local = stays_local(*mount, sys);
      table.on_[joined_point(*point)].push_back(table.mounts_.size());
      table.mounts_.push_back(std::move(*mount));
      table.points_.push_back(std::move(*point));
    }
    at = end + 1;
  }
  // The root is chosen only after every line is in, so every mount on "/" is weighed.
  table.root_ = table.root_index();
  return table;
}

// The first mount on "/" that is not mounted on another mount on "/", then the one mounted
// over it, and so on.
std::optional<std::size_t> MountTable::root_index() const {
  const auto on_root = on_.find("/");
  if (on_root == on_.end()) return std::nullopt;
  const std::vector<std::size_t>& stack = on_root->second;
  // Whether mount i sits on another mount whose point is also "/".
  const auto mounted_on_root = [&](std::size_t i) {
    return std::any_of(stack.begin(), stack.end(),
                       [&](std::size_t j) { return j != i && mounts_[j].id == mounts_[i].parent; });
  };
  const auto bottom = std::find_if_not(stack.begin(), stack.end(), mounted_on_root);
  // If every mount on "/" sits on another one there, the first listed is used.
  std::size_t root = bottom == stack.end() ? stack.front() : *bottom;
  while (const auto over = over_of(stack, root)) root = *over;
  return root;
}

// Of the mounts `candidates`, the last one mounted on the mount `under`.
std::optional<std::size_t> MountTable::over_of(const std::vector<std::size_t>& candidates,
                                               std::size_t under) const {
  // Walking backwards makes the latest line win when several mounts sit on the same one.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (*it != under && mounts_[*it].parent == mounts_[under].id) return *it;
  }
  return std::nullopt;
}

const Mount* MountTable::root() const {
  return root_ ? &mounts_[*root_] : nullptr;
}

std::vector<const Mount*> MountTable::leading(const std::vector<std::string>& components) const {
  std::vector<std::pair<std::size_t, const Mount*>> found;  // by the length of the point
  for (std::size_t i = 0; i < mounts_.size(); ++i) {
    if (starts_with_components(components, points_[i])) {
      found.emplace_back(points_[i].size(), &mounts_[i]);
    }
  }
  // The stable sort keeps line order among mounts whose points have the same length.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Mount*> mounts;
  for (const auto& [length, mount] : found) mounts.push_back(mount);
  return mounts;
}

const Mount* MountTable::mount_on(const std::string& point, const Mount& from) const {
  const auto found = on_.find(point);
  if (found == on_.end()) return nullptr;
  // A mount over its own point is mounted on the mount it covers: each step goes one up.
  std::optional<std::size_t> entered;
  // `from` must be an element of mounts_ for this index to be valid.
  auto under = static_cast<std::size_t>(&from - mounts_.data());
  // The number of steps is capped at the number of mounts on this point.
  for (std::size_t steps = 0; steps < found->second.size(); ++steps) {
    const auto over = over_of(found->second, under);
    if (!over) break;
    entered = under = *over;
  }
  return entered ? &mounts_[*entered] : nullptr;
}

const Mount* MountTable::holding(const std::vector<std::string>& components) const {
  const Mount* mount = root();
  std::string point;
  for (const std::string& component : components) {
    if (mount == nullptr) break;
    point += "/" + component;
    // When nothing is mounted at this prefix on the current mount, the current mount keeps holding
    // the path.
    if (const Mount* entered = mount_on(point, *mount)) mount = entered;
  }
  return mount;
}

bool stays_local(const Mount& mount, const fs::path& sys) {
  // Types that start with "fuse", remote types and removable-media types are never local, whatever
  // the device; any other type is then judged by its block device.
  if (mount.type.starts_with("fuse") || is_one_of(mount.type, kRemoteTypes) ||
      is_one_of(mount.type, kRemovableMediaTypes)) {
    return false;
  }
  return !is_removable_device(mount, sys);
}

}  // namespace corvantis::desktop
