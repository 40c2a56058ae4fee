#pragma once

// Private to the media module: the MPEG-1/2/2.5 Layer III frame header as the MP3 readers
// of this module see it, for the container choice by a file's first bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvantis::media_io {

// The length in bytes of the Layer III frame whose header starts at `offset`, when the four
// bytes there form a valid header and the next frame's header, `length` bytes on, agrees with
// it (same version and sample rate); none otherwise, also when the data ends first.
std::optional<std::size_t> layer3_frame_length(std::span<const std::uint8_t> data,
                                               std::size_t offset);

}  // namespace corvantis::media_io
