#include "corvantis/desktop/library_session.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/paths.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/cache/analysis_cache.hpp"
#include "corvantis/desktop/analysis.hpp"
#include "corvantis/desktop/error_kinds.hpp"
#include "corvantis/desktop/file_kind.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/library_import.hpp"
#include "corvantis/desktop/ordered_pool.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/stored_probes.hpp"
#include "restored_outputs.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

using audio_core::AnalysisResult;
using audio_core::SourceFile;
using audio_core::TrackItemDto;

// What the file system says of a stored path (links followed); absent when it cannot
// be read, which counts as missing.
struct DiskFile {
  std::int64_t modified_seconds = 0;
  std::uint64_t size_bytes = 0;
  media_io::FileState state;  // the analysis cache's key (analysis_key)
};

// What a look at a stored path found: the file's facts, or the system error that stopped the
// look (0 when the path is on a share that did not answer, which was not looked at).
struct DiskLook {
  std::optional<DiskFile> file;
  int error = 0;
};

// What the file system says of a path the restore was asked about, through the looks of the
// restore.
DiskLook look_at_reachable_file(const std::string& path, const FileLooks& looks) {
  const FileLook look = looks.look(path);
  switch (look.kind) {
    case FileLook::Kind::Found:
      return {DiskFile{look.modified_seconds(), look.state.size_bytes, look.state}, 0};
    case FileLook::Kind::Unanswered:
      return {};
    case FileLook::Kind::Missing:
      return {std::nullopt, look.error ? look.error.value() : ENOENT};
    case FileLook::Kind::Unreadable:
      break;
  }
  return {std::nullopt, look.error ? look.error.value() : EIO};
}

Failure source_missing() {
  return Failure(std::string(kSourceMissingText), ErrorKind::SourceMissing);
}

// The disk's word on a saved source that could not be looked at.
Failure unseen_source_reason(const DiskLook& look, const std::string& path) {
  if (look.error == 0)
    return Failure(share_silent_error(path).to_string(), ErrorKind::SourceUnreadable);
  const std::error_code code(look.error, std::generic_category());
  if (source_fault_kind(code) == ErrorKind::SourceMissing) return source_missing();
  return Failure(unreadable_file_error(path, look.error).to_string(), ErrorKind::SourceUnreadable);
}

// The disk's word on a saved source whose probe failed: none when the file is there and
// readable (its content is what failed).
std::optional<Failure> unprobed_source_reason(const media_io::MediaIoError& error,
                                              const std::string& path) {
  switch (source_read_failure_kind(error, path)) {
    case ErrorKind::SourceMissing:
      return source_missing();
    case ErrorKind::SourceUnreadable:
      return Failure(error.to_string(), ErrorKind::SourceUnreadable);
    default:
      return std::nullopt;
  }
}

// The stored reason's kind: as stored, Other for a reason stored without one (or with a
// name this release does not know).
std::optional<ErrorKind> stored_error_kind(const cache::SessionTrackRow& row) {
  if (!row.error_message) return std::nullopt;
  if (!row.error_kind) return ErrorKind::Other;
  return audio_core::error_kind_named(*row.error_kind).value_or(ErrorKind::Other);
}

// The reason a restored track carries: the disk's word on its source when it cannot be read;
// else the stored reason, but a stored word on the source that the disk no longer bears out
// is dropped. A name that is not UTF-8 names no file on disk: that reason stays as stored.
void restore_reason(TrackItemDto& track, cache::SessionTrackRow& row,
                    std::optional<Failure> disk_word) {
  const std::optional<ErrorKind> stored = stored_error_kind(row);
  if (stored == ErrorKind::NameNotUtf8) {
    track.error = std::move(row.error_message);
    track.error_kind = stored;
  } else if (disk_word) {
    track.error = std::move(disk_word->text);
    track.error_kind = disk_word->kind;
  } else if (stored != ErrorKind::SourceMissing && stored != ErrorKind::SourceUnreadable) {
    track.error = std::move(row.error_message);
    track.error_kind = stored;
  }
}

// One optional "+", then decimal digits only, within 32 bits.
std::optional<std::uint32_t> parse_total_tracks(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

audio_core::MetadataSummary summary_from_row(const cache::CachedAnalysis& row) {
  audio_core::MetadataSummary summary;
  summary.title = row.title;
  summary.artist = row.artist;
  summary.album = row.album;
  summary.key = row.initial_key;
  if (row.bpm) summary.bpm = static_cast<double>(*row.bpm);
  summary.total_tracks = parse_total_tracks(row.total_tracks);
  summary.has_cover_art = row.has_cover_art;
  return summary;
}

// A row the page could not be sent counts as no row: the track reply refuses a source
// without a finite duration.
std::optional<cache::CachedAnalysis> usable_row(
    cache::CacheResult<std::optional<cache::CachedAnalysis>> found) {
  if (!found || !*found || !std::isfinite((*found)->duration_seconds)) return std::nullopt;
  return std::move(**found);
}

bool is_writable_plan(const audio_core::ProcessingPlan& plan) {
  const double numbers[] = {plan.target_lufs,
                            plan.true_peak_ceiling_dbtp,
                            plan.requested_gain_db,
                            plan.gain_achievable_without_limiting_db,
                            plan.applied_gain_db,
                            plan.shortfall_db,
                            plan.predicted_output_true_peak_dbtp};
  return std::all_of(std::begin(numbers), std::end(numbers),
                     [](double value) { return std::isfinite(value); });
}

std::optional<audio_core::ProcessingPlan> restored_plan(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto plan = audio_core::parse_plan_json(*text);
  if (!plan || !is_writable_plan(*plan)) return std::nullopt;
  return std::move(*plan);
}

// What restoring one saved row starts from: the file system's word on its source and the
// source's cached analysis row, both read for the whole list before the rows are restored.
struct SavedSource {
  DiskLook look;
  std::optional<cache::CachedAnalysis> cached;
};

// A saved row restored but for its finished output, and what the record is asked for it.
struct RestoredRow {
  TrackItemDto track;
  OutputQuery output;
};

RestoredRow restore_track(const cache::CacheDb& cache, cache::SessionTrackRow&& row,
                          SavedSource&& saved, StoredProbes& probes) {
  TrackItemDto track;
  const std::optional<DiskFile> disk = saved.look.file;
  const DiskFile facts = disk.value_or(DiskFile{});
  const std::string key = strip_verbatim_prefix(row.source_path);

  std::optional<Failure> disk_word;
  std::optional<SourceFile> probed;
  if (disk) {
    auto source = probes.probe(row.source_path);
    if (source) {
      probed = std::move(*source);
    } else {
      disk_word = unprobed_source_reason(source.error(), row.source_path);
    }
  } else {
    disk_word = unseen_source_reason(saved.look, row.source_path);
  }

  std::optional<cache::CachedAnalysis> cached = std::move(saved.cached);
  if (!cached && disk_word) {
    // The source is gone, or what stands at its path cannot be read as the file (a folder, a
    // pipe): the newest analysis of the path says what its outputs were made from.
    cached = usable_row(cache.get_cached_analysis_by_path(key));
  }
  if (!cached && probed) {
    // A copy to another drive, a restored backup or a touch moves the time, not the content.
    cached = usable_row(reuse_analysis_of_same_content(cache, analysis_key(key, facts.state), [&] {
      return std::optional<std::string>(probed->fingerprint);
    }));
  }
  std::optional<AnalysisResult> analysis;
  if (cached) analysis = cache::analysis_result_from_cache(*cached);

  track.source = probed
                     ? std::move(*probed)
                     : source_file_from_cache(row.track_id, row.source_path, facts.modified_seconds,
                                              facts.size_bytes, cached, analysis);
  if (!track.source.cached_analysis && analysis) track.source.cached_analysis = analysis;

  OutputQuery output{row.track_id, row.source_path, track.source.fingerprint, probed.has_value(),
                     std::move(row.completed_output_path)};
  if (output.fingerprint.empty() && analysis) output.fingerprint = analysis->source_fingerprint;
  track.stage = std::move(row.stage);

  track.id = std::move(row.track_id);
  track.analysis = std::move(analysis);
  track.plan = restored_plan(row.plan_json);
  if (row.plan_revision > 0) track.plan_revision = static_cast<std::uint32_t>(row.plan_revision);
  restore_reason(track, row, std::move(disk_word));
  track.selected = row.selected;
  return {std::move(track), std::move(output)};
}

// Whether the output is the one the plan writes: at its path, with its settings.
bool is_written_by(const audio_core::CompletedOutputDto& output,
                   const audio_core::ProcessingPlan& plan) {
  return output.path == plan.destination_path && output.target_lufs == plan.target_lufs &&
         output.ceiling_dbtp == plan.true_peak_ceiling_dbtp && output.mode == plan.mode;
}

// A track comes back "Completed" with its output when one is there; without one, a saved
// "Completed" comes back "Ready" and every other stage as saved. A track saved while its batch
// rendered it (the program ended before the answer came) is completed only by the output its
// plan writes: beside an older output it stays "Processing", cut short like a track without one.
void attach_output(TrackItemDto& track, std::optional<audio_core::CompletedOutputDto> output) {
  track.completed_output = std::move(output);
  if (track.completed_output) {
    const bool cut = track.stage == "Processing" && track.plan &&
                     !is_written_by(*track.completed_output, *track.plan);
    if (!cut) track.stage = "Completed";
  } else if (track.stage == "Completed") {
    track.stage = "Ready";
  }
}

// The saved sources as they are on disk, and the cached analysis rows of those that are
// there, looked up in one read of the database: thousands of single lookups would queue on
// its one connection.
std::vector<SavedSource> read_saved_sources(const cache::CacheDb& cache,
                                            const std::vector<cache::SessionTrackRow>& rows,
                                            const FileLooks& looks) {
  std::vector<SavedSource> saved(rows.size());
  std::vector<cache::AnalysisKey> keys;
  std::vector<std::size_t> keyed;  // the row of each key
  for (std::size_t i = 0; i < rows.size(); ++i) {
    saved[i].look = look_at_reachable_file(rows[i].source_path, looks);
    const std::optional<DiskFile>& disk = saved[i].look.file;
    if (!disk) continue;
    keys.push_back(analysis_key(strip_verbatim_prefix(rows[i].source_path), disk->state));
    keyed.push_back(i);
  }
  auto found = cache.get_cached_analyses(keys);
  if (!found) return saved;  // as when no row is found
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    saved[keyed[k]].cached = usable_row(std::move((*found)[k]));
  }
  return saved;
}

// Whole seconds since 1970-01-01 UTC, 0 when the clock reads earlier.
std::int64_t save_time_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0);
}

}  // namespace

cache::SessionTrackRow session_row_from_track(TrackItemDto&& track, std::int32_t position,
                                              std::int64_t now) {
  cache::SessionTrackRow row;
  row.track_id = std::move(track.id);
  row.source_path = audio_core::utf8_lossy(track.source.path.native());
  row.stage = std::move(track.stage);
  row.selected = track.selected;
  row.sort_order = position;
  if (track.plan) {
    std::string text;
    if (audio_core::serialize_processing_plan(text, *track.plan)) row.plan_json = std::move(text);
  }
  row.plan_revision = static_cast<std::int32_t>(track.plan_revision.value_or(0));
  row.error_message = std::move(track.error);
  if (row.error_message && track.error_kind) {
    row.error_kind = std::string(audio_core::to_string(*track.error_kind));
  }
  if (track.completed_output) row.completed_output_path = std::move(track.completed_output->path);
  row.updated_at_utc = now;
  return row;
}

std::vector<cache::SessionTrackRow> collect_session_rows(std::vector<TrackItemDto>&& tracks,
                                                         std::int64_t now) {
  std::vector<cache::SessionTrackRow> rows;
  rows.reserve(tracks.size());
  std::int32_t position = 0;
  for (TrackItemDto& track : tracks) {
    rows.push_back(session_row_from_track(std::move(track), position++, now));
  }
  tracks.clear();
  return rows;
}

tl::expected<void, std::string> store_library_session(const cache::CacheDb& cache,
                                                      std::vector<TrackItemDto> tracks) {
  const auto rows = collect_session_rows(std::move(tracks), save_time_seconds());
  if (auto saved = cache.save_session_tracks(rows); !saved) {
    return tl::make_unexpected(saved.error().to_string());
  }
  return {};
}

tl::expected<void, std::string> keep_library_session_copy(const cache::CacheDb& cache) {
  if (auto kept = cache.keep_session_tracks_copy(save_time_seconds()); !kept) {
    return tl::make_unexpected(kept.error().to_string());
  }
  return {};
}

tl::expected<std::vector<TrackItemDto>, std::string> restore_library_session(
    const cache::CacheDb& cache, const std::function<void()>& rows_read) {
  auto rows = cache.load_session_tracks();
  if (rows_read) rows_read();
  if (!rows) return tl::make_unexpected(rows.error().to_string());
  // A share that no longer answers would hold every look at its files without end.
  std::vector<std::string> paths;
  for (const auto& row : *rows) {
    paths.push_back(row.source_path);
    if (row.completed_output_path) paths.push_back(*row.completed_output_path);
  }
  const FileLooks looks(paths);
  std::vector<SavedSource> saved = read_saved_sources(cache, *rows, looks);
  StoredProbes probes(cache, looks);
  std::vector<std::filesystem::path> on_disk;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (saved[i].look.file) on_disk.emplace_back((*rows)[i].source_path);
  }
  probes.preload(on_disk);

  std::vector<TrackItemDto> tracks;
  std::vector<OutputQuery> queries;
  tracks.reserve(rows->size());
  queries.reserve(rows->size());
  for_each_in_order(
      rows->size(), available_cores(),
      [&](std::size_t i) {
        return restore_track(cache, std::move((*rows)[i]), std::move(saved[i]), probes);
      },
      [&](std::size_t, RestoredRow&& restored) {
        tracks.push_back(std::move(restored.track));
        queries.push_back(std::move(restored.output));
        return true;
      },
      [] { return false; });
  // The record is read once for every track, after the sources: their fingerprints are known.
  auto outputs = restored_outputs(cache, queries, looks);
  for (std::size_t i = 0; i < tracks.size(); ++i) attach_output(tracks[i], std::move(outputs[i]));
  return tracks;
}

audio_core::JsonResult<std::string> restored_tracks_to_json(
    const std::vector<TrackItemDto>& tracks) {
  constexpr std::size_t kRunTracks = 256;
  const std::size_t runs = (tracks.size() + kRunTracks - 1) / kRunTracks;
  if (runs <= 1) return audio_core::track_items_to_json(tracks);
  std::vector<std::string> texts;
  texts.reserve(runs);
  std::optional<audio_core::JsonError> failed;
  for_each_in_order(
      runs, available_cores(),
      [&](std::size_t run) -> audio_core::JsonResult<std::string> {
        std::string text;
        const std::size_t end = std::min(tracks.size(), (run + 1) * kRunTracks);
        for (std::size_t i = run * kRunTracks; i < end; ++i) {
          if (i > run * kRunTracks) text.push_back(',');
          if (auto ok = audio_core::serialize_track_item(text, tracks[i]); !ok) {
            return tl::make_unexpected(std::move(ok.error()));
          }
        }
        return text;
      },
      [&](std::size_t, audio_core::JsonResult<std::string>&& text) {
        if (!text) {
          failed = std::move(text.error());
          return false;
        }
        texts.push_back(std::move(*text));
        return true;
      },
      [] { return false; });
  if (failed) return tl::make_unexpected(std::move(*failed));
  std::size_t length = 2 + runs;
  for (const auto& text : texts) length += text.size();
  std::string out;
  out.reserve(length);
  out.push_back('[');
  for (const auto& text : texts) {
    if (out.size() > 1) out.push_back(',');
    out += text;
  }
  out.push_back(']');
  return out;
}

SourceFile source_file_from_cache(std::string_view track_id, std::string_view source_path,
                                  std::int64_t modified_seconds, std::uint64_t size_bytes,
                                  const std::optional<cache::CachedAnalysis>& row,
                                  const std::optional<AnalysisResult>& analysis) {
  SourceFile source;
  source.id = std::string(track_id);
  source.path = std::string(source_path);
  source.file_name =
      audio_core::path_last_component(std::string(source_path)).value_or(std::string(source_path));
  const std::string extension =
      audio_core::path_extension(std::string(source_path)).value_or(std::string());
  source.cached_analysis = analysis;
  if (!row) {
    source.file_size_bytes = size_bytes;
    source.modified_timestamp_utc =
        static_cast<std::uint64_t>(std::max<std::int64_t>(modified_seconds, 0));
    if (analysis) source.fingerprint = analysis->source_fingerprint;
    source.container = extension;
    return source;
  }
  source.file_size_bytes = size_bytes != 0 ? size_bytes : row->file_size;
  source.modified_timestamp_utc = static_cast<std::uint64_t>(
      modified_seconds >= 1 ? modified_seconds : std::max<std::int64_t>(row->mtime, 0));
  source.fingerprint = row->fingerprint;
  source.container = !row->container.empty() ? row->container : extension;
  source.codec = row->codec;
  source.duration_seconds = row->duration_seconds;
  source.sample_rate = row->sample_rate;
  source.channels = row->channels;
  source.bit_depth = row->bit_depth;
  if (row->bitrate_bps) source.bitrate_bps = *row->bitrate_bps;
  source.metadata_summary = summary_from_row(*row);
  return source;
}

}  // namespace corvantis::desktop
