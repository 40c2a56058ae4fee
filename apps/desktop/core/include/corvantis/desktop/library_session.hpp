#pragma once

// The saved library session: one thin row per track in "library.db", and the tracks
// rebuilt from those rows, the files on disk, the analysis cache and the record of
// converted outputs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/audio_core/track_item.hpp"
#include "corvantis/cache/cache_db.hpp"

namespace corvantis::desktop {

inline constexpr std::string_view kSourceMissingText = "File not found on disk";

// The row of one track at its 0-based position in the saved list.
cache::SessionTrackRow session_row_from_track(audio_core::TrackItemDto&& track,
                                              std::int32_t position, std::int64_t now);
// The rows of the whole list, in list order; the tracks' storage is reused.
std::vector<cache::SessionTrackRow> collect_session_rows(
    std::vector<audio_core::TrackItemDto>&& tracks, std::int64_t now);

// Replaces the saved session with `tracks` in one transaction; on failure the earlier
// session stays and the error is the cache's display text.
tl::expected<void, std::string> store_library_session(const cache::CacheDb& cache,
                                                      std::vector<audio_core::TrackItemDto> tracks);

// Keeps a copy of the saved session's rows, as stored, beside it (the page starts a new
// library in place of one it could not restore); the error is the cache's display text.
tl::expected<void, std::string> keep_library_session_copy(const cache::CacheDb& cache);

// The saved tracks in their saved order, each described as its files are now (the sources
// probed on up to as many threads as there are cores, each fingerprint from the store when
// its file is unchanged). Only a failure to read the saved rows fails it; a damaged cached
// row counts as no row for its track, so every track the page saved comes back. Every file,
// source or output, is looked at through FileLooks. A source's reason follows the disk: a
// source that is gone carries kSourceMissingText (SourceMissing) whatever was saved, one that
// cannot be read says why (SourceUnreadable: so do the files on a share that does not answer,
// however their paths reach it, which are not looked at), and a saved word on the source is
// dropped once the file reads again; other reasons come back as saved, with their kinds (Other
// for one saved without). An analysis of the same content is kept when the file's time or size
// moved (reuse_analysis_of_same_content). A track comes back "Completed" with the newest output
// recorded of its source as it reads now whose file is there, whatever stage it was saved in
// (restored_outputs.hpp; a source that cannot be read now only with the output the page saved
// with it); without one, a saved "Completed" comes back "Ready". The stored rows of gone files
// are left for the upkeep that runs after the reply (stored_rows_pruning.hpp). `rows_read`,
// when given, is called once the saved rows are read (or failed to be), before any file is
// looked at.
tl::expected<std::vector<audio_core::TrackItemDto>, std::string> restore_library_session(
    const cache::CacheDb& cache, const std::function<void()>& rows_read = {});

// The text `audio_core::track_items_to_json` writes for `tracks`, written a run of tracks
// per core side by side: a whole library's reply is some 20 MB.
audio_core::JsonResult<std::string> restored_tracks_to_json(
    const std::vector<audio_core::TrackItemDto>& tracks);

// A source that cannot be probed, rebuilt from its newest cached analysis row (when
// there is one) and the time and size read from disk (0 when unknown).
audio_core::SourceFile source_file_from_cache(
    std::string_view track_id, std::string_view source_path, std::int64_t modified_seconds,
    std::uint64_t size_bytes, const std::optional<cache::CachedAnalysis>& row,
    const std::optional<audio_core::AnalysisResult>& analysis);

}  // namespace corvantis::desktop
