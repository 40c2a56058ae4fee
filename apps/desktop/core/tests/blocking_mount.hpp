#pragma once

// A mount that never answers, as a network share whose server has gone does: a file system
// in user space whose server never takes up the kernel's first message, so every look at a
// path on it (stat, statfs, open) waits. Ending the object ends the connection: every look
// still waiting then fails, and the mount is detached.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace corvantis::desktop::testing {

class BlockingMount {
 public:
  // Mounts at `point` (an empty folder, created when missing). `mounted()` is false where the
  // machine does not allow it (no /dev/fuse, or no right to mount).
  explicit BlockingMount(std::filesystem::path point) : point_(std::move(point)) {
    std::filesystem::create_directories(point_);
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    const std::string options =
        "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("corvantis-test", point_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) ==
        0) {
      mounted_ = true;
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  BlockingMount(const BlockingMount&) = delete;
  BlockingMount& operator=(const BlockingMount&) = delete;
  ~BlockingMount() {
    if (fd_ >= 0) ::close(fd_);  // aborts the connection: waiting looks fail
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::filesystem::path& point() const { return point_; }

 private:
  std::filesystem::path point_;
  int fd_ = -1;
  bool mounted_ = false;
};

}  // namespace corvantis::desktop::testing
