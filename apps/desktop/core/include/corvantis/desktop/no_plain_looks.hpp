#pragma once

// Included last by every source of the back end but the gate's own (file_looks.hpp and what
// it is built on): from here on a plain look at a path, which could wait without end on a
// share that does not answer, is a compile error, and so is making a folder but through the
// gate. A path is looked at through FileLooks only. What the headers above declared stays
// usable through them.
//
// The headers that declare these names come first, so that a unit that takes in
// several sources one after another parses them before the names are poisoned.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "corvantis/desktop/file_kind.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/reachable_mounts.hpp"

#pragma GCC poison stat lstat fstatat statx statfs statvfs realpath opendir access faccessat
#pragma GCC poison euidaccess readlink readlinkat mkdir mkdirat
#pragma GCC poison status symlink_status canonical weakly_canonical exists is_directory
#pragma GCC poison is_regular_file is_symlink directory_iterator recursive_directory_iterator
#pragma GCC poison read_symlink last_write_time create_directory create_directories
#pragma GCC poison read_file_state require_regular_file
