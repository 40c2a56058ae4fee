#pragma once

// Drops the first frame of a raw AAC (ADTS) output: a raw stream states no encoder delay, so
// the lead-in its encoder was fed ahead of the source's first frame is left out whole.

#include <filesystem>

#include "corvantis/media_io/error.hpp"

namespace corvantis::media_io::detail {

// Removes the first ADTS frame after the leading ID3v2 tags of the file at `path`, in place.
// Fails, changing nothing, when no ADTS frame of one block (1,024 samples) starts there; a
// write that fails leaves the file cut short (the caller removes a failed output).
Result<void> drop_first_adts_frame(const std::filesystem::path& path);

}  // namespace corvantis::media_io::detail
