#pragma once

// Included last by the sources of the jobs that look at paths through FileLooks only (the
// restore, the probe command, the import, the stored probes, the sweep of temporaries): from
// here on a plain look at a path, which could wait without end on a share that does not answer,
// is a compile error. What the headers above declared stays usable through them.

#pragma GCC poison stat lstat fstatat statx statfs realpath opendir
#pragma GCC poison status symlink_status canonical weakly_canonical exists is_directory
#pragma GCC poison is_regular_file directory_iterator recursive_directory_iterator
#pragma GCC poison read_file_state require_regular_file require_readable_file
