#pragma once

// The render's pass logic with the encode-and-measure step passed in, so that the
// compensation rules can be driven by scripted measurements.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/processor/render.hpp"
#include "measure_output.hpp"

namespace corvantis::processor::detail {

using EncodeAndMeasureStep = std::function<Result<MeasuredOutput>(std::span<const float> samples)>;

// encode_and_measure that also reports what the measurement decoded.
Result<MeasuredOutput> encode_and_measure_counted(const EncodeContext& context,
                                                  std::span<const float> samples);

Result<RenderOutcome> render_passes(const audio_core::ProcessingPlan& plan,
                                    std::span<const float> samples, std::uint16_t channels,
                                    std::uint32_t sample_rate, const std::atomic<bool>* cancel,
                                    const EncodeAndMeasureStep& encode_and_measure_step);

}  // namespace corvantis::processor::detail
