#pragma once

// The analysis of one source file with its cache: a later call for an unchanged file is
// answered from its `analysis_cache` row without decoding the file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/cache/analysis_cache.hpp"
#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/cancel_flag.hpp"
#include "corvantis/desktop/error_kinds.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/media_io/error.hpp"
#include "corvantis/media_io/fingerprint.hpp"

namespace corvantis::desktop {

inline constexpr std::string_view kAnalysisCancelledText = "Analysis cancelled";
// Stored for a figure the analysis does not have; it comes back as a present value.
inline constexpr double kAbsentFigureLufs = -70.0;

// Whole seconds since 1970-01-01 UTC by the system clock; 0 when it reads earlier.
std::int64_t unix_seconds_now();

using AnalysisOutcome = tl::expected<audio_core::AnalysisResult, Failure>;

// The loudness analysis by the engine; an error is its display text, of kind CancelledByUser
// for a cancel (run_analysis_job tells who cancelled), else the disk's word on the source
// (look_at_source) or AnalysisFailed.
AnalysisOutcome analyze_with_engine(const std::filesystem::path& path,
                                    const std::atomic<bool>* cancel);

// The two steps of a cache miss that read the file, replaceable by tests. Without a
// probe step, the file is probed with its fingerprint from the fingerprint store.
struct AnalysisSteps {
  std::function<AnalysisOutcome(const std::filesystem::path&, const std::atomic<bool>*)> analyze =
      analyze_with_engine;
  std::function<media_io::Result<audio_core::SourceFile>(const std::filesystem::path&)> probe;
};

// The BPM column: rounded half away from zero, limited to 0..65535 (NaN gives 0).
std::optional<std::uint16_t> bpm_column(std::optional<double> bpm);

// The analysis cache's key of the file at `display_path` in `state`: its size and its
// modification and change times to the nanosecond.
cache::AnalysisKey analysis_key(const std::string& display_path, const media_io::FileState& state);

// The row stored after an analysis: its key (see analysis_key) from the file's state as looked
// at before it was analysed, file facts and tags from the probe, the fingerprint and figures
// from the result (an absent figure as -70.0), label, ISRC and catalog number empty.
// `source_path` is the path exactly as the page sent it.
cache::CachedAnalysis build_analysis_row(const std::string& source_path,
                                         const media_io::FileState& state,
                                         const audio_core::SourceFile& probe,
                                         const audio_core::AnalysisResult& result,
                                         std::int64_t stored_at_utc);

// The newest analysis row stored for the key's display path, when the file's times or size
// moved since it was analysed but its content did not (a copy to another drive, a restored
// backup, a touch): the row's fingerprint equals `fingerprint_now()`, which is asked only when
// the sizes agree. The row is stored again under `key`, so that the next lookups by it find it
// (a failure to store is dropped). A row stored before rows kept their file's times to the
// nanosecond stands only for a file that cannot be an MP4: the analysis of an MP4 measured its
// whole media then, not what its edit list plays. None when there is no such row.
std::optional<cache::CachedAnalysis> reuse_analysis_of_same_content(
    const cache::CacheDb& cache, const cache::AnalysisKey& key,
    const std::function<std::optional<std::string>()>& fingerprint_now);

// One analysis on the calling (pool) thread: a raised flag fails at once; a cache row
// for the file's key (analysis_key) answers without opening the file, as does the
// newest row of the path when the file's content is the same as it was (its fingerprint
// read, from the fingerprint store when the file is unchanged since); else
// the file (a regular file only) is analysed, probed and its row stored when the probe
// saw the same content as the analysis. Cache failures are not errors. A cancel fails with
// the kind of whoever raised the flag (cancel_kind).
AnalysisOutcome run_analysis_job(const std::string& path, const CancelFlag& flag,
                                 const cache::CacheDb& cache, const AnalysisSteps& steps = {});

}  // namespace corvantis::desktop
