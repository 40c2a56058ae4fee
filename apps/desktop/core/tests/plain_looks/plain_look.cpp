// A source of the back end as its sources are written: what it needs, then the poisoned names
// last. With LOOK at 0 it looks at its path through the gate and compiles; with LOOK at another
// value it makes one plain look (check_plain_looks.cmake names each), which must not compile.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/media_io/fingerprint.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

int look_at(const std::string& path) {
#if LOOK == 1
  struct stat info {};
  return ::stat(path.c_str(), &info);
#elif LOOK == 2
  struct stat info {};
  return ::lstat(path.c_str(), &info);
#elif LOOK == 3
  return ::access(path.c_str(), R_OK);
#elif LOOK == 4
  return ::opendir(path.c_str()) == nullptr ? 1 : 0;
#elif LOOK == 5
  return ::realpath(path.c_str(), nullptr) == nullptr ? 1 : 0;
#elif LOOK == 6
  return std::filesystem::exists(path) ? 0 : 1;
#elif LOOK == 7
  return static_cast<int>(std::filesystem::status(path).type());
#elif LOOK == 8
  return std::filesystem::is_directory(path) ? 0 : 1;
#elif LOOK == 9
  return std::filesystem::directory_iterator(path) == std::filesystem::directory_iterator() ? 0 : 1;
#elif LOOK == 10
  return std::filesystem::canonical(path).empty() ? 1 : 0;
#elif LOOK == 11
  return std::filesystem::create_directories(path) ? 0 : 1;
#elif LOOK == 12
  return ::mkdir(path.c_str(), 0700);
#elif LOOK == 13
  return corvantis::media_io::read_file_state(path) ? 0 : 1;
#else
  return corvantis::desktop::FileLooks().look(path).found() ? 0 : 1;
#endif
}
