#pragma once

// The engine's temporary files that a process left behind when it ended without cleaning up
// (a crash, a kill), removed at the next start from every folder the library knows it wrote
// to, without waiting for the next output written there. A live process's temporaries are
// never touched: each owner marks its folder while they live (processor/temporaries.hpp).

#include <string>
#include <vector>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/file_looks.hpp"

namespace corvantis::desktop {

// The folders of the outputs the record of outputs holds, each once, in byte order; none when
// the record cannot be read.
std::vector<std::string> recorded_output_folders(const cache::CacheDb& cache);

// Removes the stale temporaries of each of `folders` that a look through `looks` finds to be a
// folder: one behind a share that does not answer is passed by within the shares' bound, and
// the others are still swept.
void sweep_stale_temporaries(const std::vector<std::string>& folders, const FileLooks& looks);

}  // namespace corvantis::desktop
