#pragma once

// The measurement of a written output that also counts its decoded samples, so that the
// frame count of the verification needs no second decode of the file.

#include <atomic>
#include <filesystem>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/render.hpp"

namespace corvantis::processor::detail {

using MeasuredOutput = analyzer::CountedAnalysis;
using EncodeAndMeasureStep = processor::EncodeAndMeasureStep;

// Measures `path` exactly as analyze_file does (same steps, same errors), counting the
// decoded samples on the way. The meter's cancellation is reported as Cancelled. Without
// `decode_ahead`, the file is decoded on the calling thread too.
Result<MeasuredOutput> measure_output(const std::filesystem::path& path,
                                      const std::atomic<bool>* cancel, bool decode_ahead = true);

}  // namespace corvantis::processor::detail
