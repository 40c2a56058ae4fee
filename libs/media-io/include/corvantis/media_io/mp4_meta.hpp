#pragma once

// The M4A metadata copy: carries a source's MP4 metadata items into an output that
// ffmpeg has just written, and the scan of a file's media data used by the probe.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "corvantis/media_io/mp4_boxes.hpp"

namespace corvantis::media_io {

// Total payload bytes of the file's top-level "mdat" boxes; none when the file cannot
// be read or holds no media data.
std::optional<std::uint64_t> sum_mdat_payload(const std::filesystem::path& path);

}  // namespace corvantis::media_io
