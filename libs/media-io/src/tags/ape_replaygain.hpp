#pragma once

// APE tags (version 1 and 2) at the end of an MP3 file: where one lies, its items, and the tag
// without the items that name the file's level, for outputs whose plan neutralises the source's
// ReplayGain.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// One item of an APE tag: its key and its bytes as stored (sizes, flags, key, value).
struct ApeItem {
  std::string key;
  std::span<const std::uint8_t> bytes;
};

// A whole APE tag (header when flagged, items, footer) read as its items, which point into it.
struct ApeTag {
  bool has_header = false;
  std::vector<ApeItem> items;
  std::span<const std::uint8_t> after_items;  // before the footer: padding, if any
};

// `tag` read as its items; none when it cannot be read (an item that does not fit, a header the
// footer flags that is not there).
std::optional<ApeTag> read_ape_tag(std::span<const std::uint8_t> tag);

// `tag` without the items whose key names the file's level (see names_level_item), its sizes
// and counts written anew; an empty vector when no item is left; none when it holds no such item
// or cannot be read, in which case it stays as it is.
std::optional<std::vector<std::uint8_t>> ape_tag_without_level_items(
    std::span<const std::uint8_t> tag);

}  // namespace corvantis::media_io::detail
