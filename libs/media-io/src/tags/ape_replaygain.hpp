#pragma once

// APE tags (version 1 and 2) at the end of an MP3 file: where one lies, and the tag without its
// ReplayGain items, for outputs whose plan neutralises the source's ReplayGain.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvantis::media_io::detail {

inline constexpr std::size_t kApeFooterBytes = 32;

// The whole length of the APE tag whose 32-byte footer is `footer` (its header included when it
// has one); none when `footer` is no APE footer.
std::optional<std::uint64_t> ape_tag_length(std::span<const std::uint8_t> footer);

// Where the APE tag whose footer ends at `end` of `data` starts (its header included when it
// has one); none when no readable APE footer ends there or the tag would start before `floor`.
std::optional<std::size_t> ape_tag_start(std::span<const std::uint8_t> data, std::size_t end,
                                         std::size_t floor);

// `tag` (a whole APE tag: header when flagged, items, footer) without the items whose key names
// ReplayGain (any letter case), its sizes and counts written anew; an empty vector when no item
// is left; none when it holds no such item or cannot be read, in which case it stays as it is.
std::optional<std::vector<std::uint8_t>> ape_tag_without_replaygain(
    std::span<const std::uint8_t> tag);

}  // namespace corvantis::media_io::detail
