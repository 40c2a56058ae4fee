#pragma once

// ReplayGain removal from the metadata chunks a WAV output takes over from its source, for
// outputs whose plan neutralises the source's ReplayGain: a player would otherwise apply
// the old gain on top of the new loudness.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace corvantis::media_io::detail {

// The body of a "LIST" chunk of form "INFO" without the entries whose identifier or text
// names ReplayGain (any letter case); an empty vector when no entry is left; none when it
// holds no such entry or is not an INFO list, in which case the body is copied unchanged.
std::optional<std::vector<std::byte>> info_list_without_replaygain(std::span<const std::byte> body);

}  // namespace corvantis::media_io::detail
