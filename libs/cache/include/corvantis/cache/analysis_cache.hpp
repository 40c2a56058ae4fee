#pragma once

// A row of the analysis cache: one file's analysis with the facts probed from it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvantis/audio_core/analysis_result.hpp"

namespace corvantis::cache {

struct CachedAnalysis {
  std::string source_path;
  std::string normalized_path;
  std::int64_t mtime = 0;
  std::uint64_t file_size = 0;
  std::string fingerprint;
  std::string container;
  std::string codec;
  double duration_seconds = 0.0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<std::uint16_t> bit_depth;
  std::optional<std::uint32_t> bitrate_bps;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::uint16_t> bpm;
  std::optional<std::string> initial_key;
  std::optional<std::string> label;
  std::optional<std::string> isrc;
  std::optional<std::string> catalog_number;
  std::optional<std::string> total_tracks;
  bool has_cover_art = false;
  double integrated_lufs = 0.0;
  double short_term_max_lufs = 0.0;
  double short_term_percentile_lufs = 0.0;
  double representative_dj_lufs = 0.0;
  double sample_peak_dbfs = 0.0;
  double true_peak_dbtp = 0.0;
  bool is_silent_or_insufficient = false;
  std::vector<std::string> warnings;
  std::int64_t analyzed_at_utc = 0;
  // None in rows stored before it was kept (see AnalysisResult).
  std::optional<double> short_term_percentile_unfloored_lufs;
  // The file's modification and change times in nanoseconds since 1970, its key with the size;
  // none in rows stored before they were kept, which no key finds.
  std::optional<std::int64_t> mtime_ns;
  std::optional<std::int64_t> ctime_ns;

  bool operator==(const CachedAnalysis&) const = default;
};

// What an analysis row is looked up by: the display path, the size in bytes, and the
// modification and change times in nanoseconds. A rewrite that keeps the size and restores the
// modification time still moves the change time, which no program can set.
struct AnalysisKey {
  std::string normalized_path;
  std::uint64_t file_size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};

// The analysis record a cached row stands for: every measurement present (the unfloored
// percentile where the row has one), the timestamp clamped at 0, the analyzer version the
// engine's bare version.
audio_core::AnalysisResult analysis_result_from_cache(const CachedAnalysis& row);

}  // namespace corvantis::cache
