#pragma once

// Another program holding a folder under an exclusive flock, as a backup script's
// `flock DIR rsync ...` does, until it is ended.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "corvantis/test_support/test_support.hpp"

extern char** environ;

namespace corvantis::processor::testing {

class FolderLockHolder {
 public:
  explicit FolderLockHolder(const std::filesystem::path& folder) : folder_(folder) {
    const std::string path = folder.string();
    char* argv[] = {const_cast<char*>("flock"),      const_cast<char*>("-x"),
                    const_cast<char*>(path.c_str()), const_cast<char*>("sleep"),
                    const_cast<char*>("600"),        nullptr};
    // A process group of its own, ended whole: flock's command (the sleep) must not outlive the
    // test, nor keep the test runner's output open. It writes nowhere.
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "flock", &actions, &attributes, argv, environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  FolderLockHolder(const FolderLockHolder&) = delete;
  FolderLockHolder& operator=(const FolderLockHolder&) = delete;
  // Returns once the folder is let go: flock's command, which holds the lock too, ends on its
  // own time after the kill.
  ~FolderLockHolder() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    test_support::eventually([this] { return !held_elsewhere(); });
  }

  // Whether the program came to hold the folder (waited for with the tests' bound).
  bool holds() const {
    return pid_ > 0 && test_support::eventually([this] { return held_elsewhere(); });
  }

 private:
  bool held_elsewhere() const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

}  // namespace corvantis::processor::testing
