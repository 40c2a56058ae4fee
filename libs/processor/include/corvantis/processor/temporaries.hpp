#pragma once

// The engine's temporary files in a destination folder: an output being written, and the
// temporaries of the metadata rewrites made on it. A process that ends without cleaning up (a
// crash, a kill) leaves them behind; each owner marks the folder while its temporaries live
// there, and the marks go with the process.

#include <filesystem>

namespace corvantis::processor {

// When no temporary output of a live process is in `folder` (no owner's mark on it, and no
// other program holds it), removes the regular files whose names have the engine's temporary
// form: what processes that ended without cleaning up left there. Never waits for a lock; does
// nothing on a file system other machines reach, whose owners this machine cannot see. The
// folder is looked at: the caller knows that it answers.
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace corvantis::processor
