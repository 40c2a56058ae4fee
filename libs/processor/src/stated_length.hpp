#pragma once

// How long a source says it is, as the render sizes what it holds of it: the length sizes the
// buffer the track is decoded into, decides whether it is held whole, and how much room a file
// keeping it needs. Only a believable length counts (see media_io::believable_stated_frames).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "corvantis/media_io/audio.hpp"

namespace corvantis::processor::detail {

// The file's size as the file system gives it; 0 when it cannot be read.
std::uint64_t file_size_of(const std::filesystem::path& path);

// The samples (all channels) the container states, with a little room over it (2% and a
// second), for one allocation of the whole track; none when it states none, or more than a
// file of `file_size_bytes` of its codec can hold.
std::optional<std::size_t> stated_sample_count(const media_io::OpenedAudio& audio,
                                               std::uint64_t file_size_bytes);

}  // namespace corvantis::processor::detail
