#include "corvantis/desktop/analysis.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/analyzer/error.hpp"
#include "corvantis/desktop/file_kind.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/stored_fingerprints.hpp"
#include "corvantis/desktop/stored_probes.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// The key of the file a look found (links followed); none when it cannot be examined or its
// time is not after 1970-01-01 00:00:00 UTC.
std::optional<cache::AnalysisKey> cache_key_of(const std::string& display_path,
                                               const FileLook& look) {
  if (!look.found() || look.modified_seconds() <= 0) return std::nullopt;
  return analysis_key(display_path, look.state);
}

// A row stored before rows kept their file's times to the nanosecond holds what the analysis
// measured then; of a file that may be an MP4 (by its name or codec), that was its whole media,
// not what its edit list plays.
bool measured_as_now(const cache::CachedAnalysis& row) {
  if (row.mtime_ns) return true;
  for (const std::string_view mp4 : {"m4a", "mp4", "m4b", "m4p", "m4r", "mov", "3gp", "aac"}) {
    if (row.container == mp4) return false;
  }
  return row.codec != "aac" && row.codec != "alac";
}

double figure_or_absent(const std::optional<double>& figure) {
  return figure.value_or(kAbsentFigureLufs);
}

// Probes the file again (the stored probe when the file is unchanged since it was last
// read) and stores the row. A probe that saw other content than the analysis
// (the file changed in between) stores nothing: the row would pair the new modification
// time and size with figures of the old content.
void store_analysis(const std::string& path, const FileLook& look,
                    const audio_core::AnalysisResult& result, const cache::CacheDb& cache,
                    const AnalysisSteps& steps) {
  StoredProbes probes(cache);
  auto probe = steps.probe ? steps.probe(path) : probes.probe(path);
  if (!probe || probe->fingerprint != result.source_fingerprint) return;
  (void)cache.put_cached_analysis(
      build_analysis_row(path, look.state, *probe, result, unix_seconds_now()));
}

}  // namespace

std::int64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

AnalysisOutcome analyze_with_engine(const std::filesystem::path& path,
                                    const std::atomic<bool>* cancel) {
  auto result = analyzer::analyze_file(path, cancel);
  if (!result) {
    const analyzer::AnalyzerError& error = result.error();
    const ErrorKind kind = error.kind() == analyzer::AnalyzerError::Kind::Cancelled
                               ? ErrorKind::CancelledByUser
                               : look_at_source(path).value_or(ErrorKind::AnalysisFailed);
    return tl::make_unexpected(Failure(error.to_string(), kind));
  }
  return std::move(*result);
}

std::optional<std::uint16_t> bpm_column(std::optional<double> bpm) {
  if (!bpm) return std::nullopt;
  if (std::isnan(*bpm)) return std::uint16_t{0};
  const double rounded = std::round(*bpm);  // halves away from zero
  if (rounded <= 0.0) return std::uint16_t{0};
  if (rounded >= 65535.0) return std::uint16_t{65535};
  return static_cast<std::uint16_t>(rounded);
}

cache::AnalysisKey analysis_key(const std::string& display_path, const media_io::FileState& state) {
  return {display_path, state.size_bytes, state.modified_ns, state.changed_ns};
}

cache::CachedAnalysis build_analysis_row(const std::string& source_path,
                                         const media_io::FileState& state,
                                         const audio_core::SourceFile& probe,
                                         const audio_core::AnalysisResult& result,
                                         std::int64_t stored_at_utc) {
  const auto& tags = probe.metadata_summary;
  cache::CachedAnalysis row;
  row.source_path = source_path;
  row.normalized_path = strip_verbatim_prefix(source_path);
  row.mtime = std::max<std::int64_t>(state.modified_ns / kNanosecondsPerSecond, 0);
  row.mtime_ns = state.modified_ns;
  row.ctime_ns = state.changed_ns;
  row.file_size = state.size_bytes;
  row.fingerprint = result.source_fingerprint;
  row.container = probe.container;
  row.codec = probe.codec;
  row.duration_seconds = probe.duration_seconds;
  row.sample_rate = probe.sample_rate;
  row.channels = probe.channels;
  row.bit_depth = probe.bit_depth;
  if (probe.bitrate_bps) row.bitrate_bps = static_cast<std::uint32_t>(*probe.bitrate_bps);
  row.title = tags.title;
  row.artist = tags.artist;
  row.album = tags.album;
  row.bpm = bpm_column(tags.bpm);
  row.initial_key = tags.key;
  if (tags.total_tracks) row.total_tracks = std::to_string(*tags.total_tracks);
  row.has_cover_art = tags.has_cover_art;
  row.integrated_lufs = figure_or_absent(result.integrated_lufs);
  row.short_term_max_lufs = figure_or_absent(result.short_term_max_lufs);
  row.short_term_percentile_lufs = figure_or_absent(result.short_term_percentile_lufs);
  row.representative_dj_lufs = figure_or_absent(result.representative_dj_lufs);
  row.sample_peak_dbfs = figure_or_absent(result.sample_peak_dbfs);
  row.true_peak_dbtp = figure_or_absent(result.true_peak_dbtp);
  row.short_term_percentile_unfloored_lufs = result.short_term_percentile_unfloored_lufs;
  row.is_silent_or_insufficient = result.is_silent_or_insufficient;
  row.warnings = result.warnings;
  row.analyzed_at_utc = stored_at_utc;
  return row;
}

std::optional<cache::CachedAnalysis> reuse_analysis_of_same_content(
    const cache::CacheDb& cache, const cache::AnalysisKey& key,
    const std::function<std::optional<std::string>()>& fingerprint_now) {
  auto newest = cache.get_cached_analysis_by_path(key.normalized_path);
  if (!newest || !*newest) return std::nullopt;
  cache::CachedAnalysis& row = **newest;
  if (row.file_size != key.file_size || !measured_as_now(row)) return std::nullopt;
  const std::optional<std::string> fingerprint = fingerprint_now();
  if (!fingerprint || fingerprint->empty() || *fingerprint != row.fingerprint) return std::nullopt;
  row.mtime = std::max<std::int64_t>(key.mtime_ns / kNanosecondsPerSecond, 0);
  row.mtime_ns = key.mtime_ns;
  row.ctime_ns = key.ctime_ns;
  static_cast<void>(cache.put_cached_analysis(row));
  return std::move(row);
}

AnalysisOutcome run_analysis_job(const std::string& path, const CancelFlag& flag,
                                 const cache::CacheDb& cache, const AnalysisSteps& steps) {
  if (flag.is_raised()) {
    return tl::make_unexpected(Failure(std::string(kAnalysisCancelledText), cancel_kind(flag)));
  }
  const std::string display = strip_verbatim_prefix(path);
  // Through the gate: a file behind a share that does not answer fails within its bound.
  const FileLook look = FileLooks().look(path);
  if (look.kind == FileLook::Kind::Unanswered) {
    return tl::make_unexpected(
        Failure(share_silent_error(path).to_string(), ErrorKind::SourceUnreadable));
  }
  const auto key = cache_key_of(display, look);
  if (key) {
    auto row = cache.get_cached_analysis(*key);
    if (row && *row) return cache::analysis_result_from_cache(**row);
  }
  // A FIFO or a device would block the decoder or never end; the faults a user meets most
  // are named before the decoder could name them in its own terms.
  if (auto readable = require_readable_look(look, path); !readable) {
    return tl::make_unexpected(
        Failure(readable.error().to_string(), source_read_failure_kind(readable.error(), path)));
  }
  if (key) {
    const auto fingerprint_now = [&]() -> std::optional<std::string> {
      StoredFingerprints fingerprints(cache);
      auto found = fingerprints.fingerprint(path);
      if (!found) return std::nullopt;
      return std::move(found->fingerprint);
    };
    if (auto same = reuse_analysis_of_same_content(cache, *key, fingerprint_now)) {
      return cache::analysis_result_from_cache(*same);
    }
  }
  auto result =
      steps.analyze ? steps.analyze(path, flag.get()) : analyze_with_engine(path, flag.get());
  if (!result) {
    const ErrorKind kind = result.error().kind;
    if (kind == ErrorKind::CancelledByUser || kind == ErrorKind::CancelledByClose) {
      result.error().kind = cancel_kind(flag);
    }
    return result;
  }
  store_analysis(path, look, *result, cache, steps);
  return result;
}

}  // namespace corvantis::desktop
