#pragma once

// How long a source says it is, believed only as far as the file could really hold it: the
// length sizes the buffer the track is decoded into, decides whether it is held whole, and
// how much room a file keeping it needs. A container's count is the file's own claim; a lie
// (or a count the file cannot hold) must cost neither memory nor disk nor the way it is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "corvantis/media_io/audio.hpp"

namespace corvantis::processor::detail {

// The file's size as the file system gives it; 0 when it cannot be read.
std::uint64_t file_size_of(const std::filesystem::path& path);

// The most samples (all channels) one byte of a file of the opened track's codec can give:
// the codec's largest expansion, where it has one worth a bound. An MPEG audio frame takes at
// least the lowest bit rate of its version; PCM takes its bits; other codecs (whose silence may
// cost next to nothing) are given a generous figure.
double most_samples_per_file_byte(const media_io::OpenedAudio& audio);

// The samples (all channels) the container states, with a little room over it (2% and a
// second), for one allocation of the whole track; none when it states none, or more than a
// file of `file_size_bytes` of its codec can hold.
std::optional<std::size_t> stated_sample_count(const media_io::OpenedAudio& audio,
                                               std::uint64_t file_size_bytes);

}  // namespace corvantis::processor::detail
