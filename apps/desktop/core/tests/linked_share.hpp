#pragma once

// A library folder made of links to a network share, as a DJ's music folder that gathers NAS
// folders is: a folder `share` that a mount table of its own lists as an NFS mount (the folder
// itself is local; what the share answers is up to the test), a local file, and links into the
// share in every form a path may take.
//
//   local/a.wav
//   share/set/t.wav
//   music/nas -> ../share           music/abs -> <folder>/share     music/chain -> nas
//   music/track.wav -> ../share/set/t.wav     music/local.wav -> ../local/a.wav
//   music/loop -> loop
//   cover/share/c.wav
//
// The table also lists a share mounted on `cover/share` and then a local disk mounted on
// `cover`, which covers it: a look at `cover/share/c.wav` enters the local disk only. Other
// folders may be listed as shares too. Every file is written into folders the fixture made.

#include <filesystem>
#include <string>
#include <vector>

#include "corvantis/desktop/mount_table.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::desktop::testing {

// `path` (absolute) written relative to the working folder: "../" up to "/", then the path.
inline std::string from_working_folder(const std::filesystem::path& path) {
  std::string relative;
  for (const auto& part : std::filesystem::current_path().relative_path()) {
    if (!part.empty()) relative += "../";
  }
  return relative + path.relative_path().string();
}

struct LinkedShare {
  explicit LinkedShare(const std::vector<std::string>& other_shares = {}) {
    namespace fs = std::filesystem;
    for (const auto& file : {dir / "local/a.wav", share / "set/t.wav", dir / "cover/share/c.wav"}) {
      fs::create_directories(file.parent_path());
      test_support::write_file(file, file.filename().string());
    }
    fs::create_directories(dir / "music");
    fs::create_directory_symlink("../share", dir / "music/nas");
    fs::create_directory_symlink(share, dir / "music/abs");
    fs::create_directory_symlink("nas", dir / "music/chain");
    fs::create_symlink("../share/set/t.wav", dir / "music/track.wav");
    fs::create_symlink("../local/a.wav", dir / "music/local.wav");
    fs::create_symlink("loop", dir / "music/loop");
    std::string mountinfo = "27 1 0:30 / / rw - tmpfs none rw\n";
    int minor = 40;
    for (const auto& name : other_shares) mountinfo += nfs_line(dir / name, minor++);
    mountinfo += nfs_line(dir / "cover/share", minor++);
    mountinfo += line(dir / "cover", minor++, "tmpfs none");
    table = MountTable::parse(mountinfo + nfs_line(share, minor));
  }

  // A line of the kernel's list for an NFS share mounted at `point`, on "/".
  static std::string nfs_line(const std::filesystem::path& point, int minor) {
    return line(point, minor, "nfs4 srv:/music");
  }
  // A line for a file system of `type_and_source` numbered `minor`, mounted at `point` on "/".
  static std::string line(const std::filesystem::path& point, int minor,
                          const std::string& type_and_source) {
    std::string escaped;
    for (const char c : point.string())
      escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    return std::to_string(minor) + " 27 0:" + std::to_string(minor) + " / " + escaped + " rw - " +
           type_and_source + " rw\n";
  }

  test_support::TempDir dir;
  std::filesystem::path share = dir / "share";
  MountTable table;
};

}  // namespace corvantis::desktop::testing
