#pragma once

// The measurement of a written output that also counts its decoded samples, so that the
// frame count of the verification needs no second decode of the file.

#include <atomic>
#include <filesystem>
#include <functional>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/render.hpp"

namespace corvantis::processor::detail {

using MeasuredOutput = analyzer::CountedAnalysis;
using EncodeAndMeasureStep = processor::EncodeAndMeasureStep;

// Measures `path` exactly as analyze_file does (same steps, same errors), counting the
// decoded samples on the way. The meter's cancellation is reported as Cancelled. Without
// `decode_ahead`, the file is decoded on the calling thread too. `after_packet`, when set, is
// called on the calling thread after each packet.
Result<MeasuredOutput> measure_output(const std::filesystem::path& path,
                                      const std::atomic<bool>* cancel, bool decode_ahead = true,
                                      const std::function<void()>& after_packet = {});

}  // namespace corvantis::processor::detail
