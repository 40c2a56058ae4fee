#pragma once

// The measurement of a written output that also counts its decoded samples, so that the
// frame count of the verification needs no second decode of the file.

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/processor/error.hpp"

namespace corvantis::processor::detail {

struct MeasuredOutput {
  audio_core::AnalysisResult analysis;  // as analyze_file gives it, fingerprint included
  std::uint64_t sample_count = 0;       // samples decoded, all channels
  std::uint16_t channels = 0;           // of the opened track
};

// Measures `path` exactly as analyze_file does (same steps, same errors), counting the
// decoded samples on the way. The meter's cancellation is reported as Cancelled.
Result<MeasuredOutput> measure_output(const std::filesystem::path& path,
                                      const std::atomic<bool>* cancel);

}  // namespace corvantis::processor::detail
