#pragma once

// Private to the media module: the tag summary of a file that the caller already opened as
// audio, so a probe reads its stream and its tags from one open of the container.

#include <filesystem>

#include "corvantis/audio_core/metadata_summary.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/tags.hpp"

namespace corvantis::media_io {

// What `read_tags` gives for the file at `path`, which `audio` is an opening of; only the
// container it opened as and its first track's codec are read from it.
MetadataResult<audio_core::MetadataSummary> read_tags_of_opened(const std::filesystem::path& path,
                                                                const OpenedAudio& audio);

}  // namespace corvantis::media_io
