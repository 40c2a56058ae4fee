#pragma once

// The loudness meter: gated integrated loudness, short-term figures, sample and true peak.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "corvantis/analyzer/error.hpp"
#include "corvantis/analyzer/k_weighting_filter.hpp"
#include "corvantis/analyzer/true_peak_detector.hpp"
#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/version.hpp"

namespace corvantis::analyzer {

inline constexpr std::string_view kMeasuredAnalyzerVersion = audio_core::kAnalyzerVersionText;
inline constexpr std::string_view kDefaultAnalyzerVersion = audio_core::kVersion;

inline constexpr std::string_view kWarningInterSamplePeaks = "INTER_SAMPLE_PEAKS_DETECTED";
inline constexpr std::string_view kWarningInsufficientAudio = "INSUFFICIENT_AUDIO_DATA";
inline constexpr std::string_view kWarningAllBelowGate = "ALL_BLOCKS_BELOW_ABSOLUTE_GATE";

// Loudness of a file without usable loudness.
inline constexpr double kNoLoudnessLufs = -70.0;
// Short-term values count towards the representative loudness only above this (strictly).
inline constexpr double kPercentileFloorLufs = -36.0;

// The default analysis: every measured field absent, the engine's bare version.
audio_core::AnalysisResult empty_analysis_result();

// Short-term (3 s) loudness values of a stream from its 100 ms hop energies:
// one value per window of 30 consecutive hops, advanced by one hop, for every
// window whose mean energy exceeds 1e-12.
std::vector<double> short_term_loudness(std::span<const double> hop_energies);

// The 90th percentile of `values` (sorted ascending, index round(0.9 n), at most
// n - 1); none when there are none.
std::optional<double> short_term_percentile(std::vector<double> values);

// The representative loudness of a stream: the 90th percentile of its
// short-term values strictly above -36 LUFS, or `fallback_lufs` when none is
// that loud.
double representative_loudness(std::span<const double> short_term_lufs, double fallback_lufs);

// The measured figures of a stream before rounding.
struct LoudnessFigures {
  double sample_peak_db = -144.0;
  double true_peak_db = -144.0;
  std::size_t block_count = 0;
  // Present when at least one block reaches the absolute gate.
  std::optional<double> integrated_lufs;
  std::optional<double> short_term_max_lufs;
  std::optional<double> representative_lufs;
  // The 90th percentile of every short-term value, present only when none is above the
  // -36 LUFS floor (the representative loudness then fell back to the integrated one).
  std::optional<double> unfloored_percentile_lufs;
};

// Streaming loudness and peak meter of one audio stream. Samples are consumed
// chunk by chunk and never kept; only the 100 ms hop energies and the 400 ms
// block energies are kept until the end.
class LoudnessMeter {
 public:
  // Refuses a stream without channels or with a sample rate too low to
  // K-weight (see KWeightingFilter::kMinSampleRate).
  static Result<LoudnessMeter> create(std::uint32_t sample_rate, std::uint16_t channels);

  // Feeds one chunk of interleaved samples. Samples after the last whole frame
  // are ignored. A NaN or infinite sample is measured as silence and counted
  // (see non_finite_sample_count).
  void feed_samples(std::span<const float> samples);

  // The analysis of everything fed so far; a partial last hop is not counted.
  audio_core::AnalysisResult finalize_analysis(std::string_view fingerprint) const;

  // The unrounded figures behind finalize_analysis.
  LoudnessFigures figures() const;

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }
  std::uint64_t hop_size() const { return hop_size_; }
  const std::vector<double>& hop_energies() const { return hop_energies_; }
  const std::vector<double>& block_energies() const { return block_energies_; }
  double sample_peak() const { return sample_peak_; }
  // Samples that were NaN or infinite; such a stream cannot be measured
  // faithfully, and callers decide whether to refuse it.
  std::uint64_t non_finite_sample_count() const { return non_finite_samples_; }

 private:
  LoudnessMeter(std::uint32_t sample_rate, std::uint16_t channels);

  // Mono and stereo: one pass per run of frames does peaks, filters and hop
  // sums. Other layouts split each block into channels first.
  template <std::size_t Channels>
  void feed_fused(const float* in, std::size_t frames);
  void feed_any_layout(std::span<const float> samples, std::size_t frames);
  // The sample itself, or 0 (counted) when it is NaN or infinite.
  double finite_or_zero(double x);
  void add_frame_energies(const double* energies, std::size_t frames);
  void close_hop();

  std::vector<KWeightingFilter> filters_;
  std::vector<TruePeakDetector> detectors_;
  std::vector<double> hop_energies_;
  std::vector<double> block_energies_;
  double sample_peak_ = 0.0;
  std::uint64_t hop_size_ = 0;
  std::uint64_t frames_in_hop_ = 0;
  double hop_sum_ = 0.0;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
  std::uint64_t non_finite_samples_ = 0;
  // Per channel: the largest magnitude among the detector's most recent
  // history samples (or a larger value), for skipping groups that cannot
  // raise the true peak.
  std::vector<double> tail_peak_;

  // Scratch of feed_samples: one sub-block of each channel's samples and the
  // frame energies of the sub-block.
  std::vector<double> channel_samples_;
  std::vector<double> frame_energies_;
};

}  // namespace corvantis::analyzer
