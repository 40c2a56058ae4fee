#pragma once

// Rendering the gained samples of one track into its temporary output: the true-peak
// limiter where the plan needs it, the encode, the measurement of the written file and,
// for lossy re-encodes whose codec overshoots the ceiling, up to two quieter renders.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/output_format.hpp"
#include "corvantis/media_io/track_info.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/track_buffers.hpp"

namespace corvantis::processor {

// Tolerance of a measured output true peak above the plan's ceiling, in dB.
inline constexpr double kTruePeakToleranceDb = 0.05;
// Added to the measured overshoot on every compensation pass, in dB.
inline constexpr double kCompensationMarginDb = 0.25;
// Smallest overshoot a compensation pass counts, in dB.
inline constexpr double kMinCountedOvershootDb = 0.05;
// Largest total extra attenuation of the compensation passes, in dB.
inline constexpr double kMaxCompensationDb = 4.0;
// Compensation passes of a lossy re-encode.
inline constexpr int kMaxCompensationPasses = 2;
// Passes after those, when both left the output too loud: a limited output, whose encoder
// overshoots where the limiter had nothing to limit, is then made quieter as a whole.
inline constexpr int kMaxAttenuationPasses = 2;

// What the encoder needs besides the samples. Only read by the render.
struct EncodeContext {
  const std::atomic<bool>* cancel = nullptr;
  std::filesystem::path temporary_output_path;  // written by every encode
  std::filesystem::path source_path;            // tags and cover come from here
  std::uint16_t source_channels = 0;
  std::uint32_t source_sample_rate = 0;
  media_io::TrackInfo source_track_info;
  audio_core::ProcessingPlan plan;  // read for neutralize_replaygain
  bool decode_ahead = true;         // the measurement may decode on a thread of its own
  // An MP3 or FLAC output may be measured while it is written, the encode on a thread of its
  // own.
  bool measure_while_written = false;
  TrackBuffers* buffers = nullptr;  // lends the whole-track buffers, when given
  // A source longer than this (as its container believably states it, or as it turns out while
  // it is decoded) is rendered from a read of it per pass (see kMostHeldSamples).
  std::size_t most_held_samples = kMostHeldSamples;
  // Where such a track is kept first while it is limited (see ProcessOptions::spill_folder).
  std::filesystem::path spill_folder;
  // When given, set to what the encode of each pass wrote: the last pass's stays.
  media_io::EncodedTiming* encoded_timing = nullptr;
};

// The format the context's output is written in: what media_io::output_format makes of the
// source under the temporary output's name.
media_io::OutputFormat output_format_of(const EncodeContext& context);

struct RenderOutcome {
  audio_core::AnalysisResult output_analysis;  // of the output written last
  std::vector<std::string> render_warnings;    // empty, or the compensation warning
  double max_gain_reduction_db = 0.0;          // of the limiter run behind the output
  bool limiter_applied = false;
  // What the measurement decoded from the output: samples of all channels, and the
  // channel count of its track.
  std::uint64_t output_sample_count = 0;
  std::uint16_t output_channels = 0;
};

// Encodes `samples` into the context's temporary output and measures the written file,
// counting what its decode delivered. Cancellation of the encoder or the meter is reported
// as Cancelled.
Result<analyzer::CountedAnalysis> encode_and_measure(const EncodeContext& context,
                                                     std::span<const float> samples);

// One encode-and-measure pass of a render, given the samples of the pass.
using EncodeAndMeasureStep =
    std::function<Result<analyzer::CountedAnalysis>(std::span<const float> samples)>;

// Renders the gained interleaved `samples` (only read) along `plan`, each pass encoded and
// measured by `encode_and_measure_step`, and checks the measured true peak of the output
// against the plan's ceiling; see RenderOutcome. The buffers the render makes (limited or
// attenuated samples) are borrowed from `buffers` when given.
Result<RenderOutcome> render_and_verify(const audio_core::ProcessingPlan& plan,
                                        std::span<const float> samples, std::uint16_t channels,
                                        std::uint32_t sample_rate, const std::atomic<bool>* cancel,
                                        const EncodeAndMeasureStep& encode_and_measure_step,
                                        TrackBuffers* buffers = nullptr);

// As above, every pass being encode_and_measure on `context`.
Result<RenderOutcome> render_and_verify(const audio_core::ProcessingPlan& plan,
                                        std::span<const float> samples, std::uint16_t channels,
                                        std::uint32_t sample_rate, const std::atomic<bool>* cancel,
                                        const EncodeContext& context);

// The Verification error of an output whose true peak is too high or not finite (NaN
// stands for a missing measurement). Both figures are shown with two decimals.
ProcessorError true_peak_failure_error(double measured_true_peak_dbtp, double ceiling_dbtp);

}  // namespace corvantis::processor
