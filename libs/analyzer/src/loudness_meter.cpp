/*
 * Meters one stream chunk by chunk. feed_samples tracks the sample peak, feeds each channel's
 * TruePeakDetector and KWeightingFilter, and sums the filtered squares of all channels into 100 ms
 * hops. close_hop turns each hop into a mean energy and, from the fourth hop on, into a 400 ms
 * block energy. figures() gates the blocks for integrated loudness, derives 3 s short-term values
 * from the hops and reads the peaks; finalize_analysis rounds these into an AnalysisResult.
 * Filter, detector and hop state carry over between feed_samples calls, so chunks must arrive in
 * stream order.
 */
#include "corvantis/analyzer/loudness_meter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace corvantis::analyzer {

namespace {

// Added to 10·log10 of a mean square to give LUFS; figures() subtracts it again to turn a loudness
// back into a mean square.
constexpr double kLoudnessOffset = -0.691;
// 10^((-70 + 0.691) / 10): the absolute gate of -70 LUFS as a mean square.
constexpr double kAbsoluteGate = 1.1724653045822981e-7;
constexpr double kRelativeGateLu = 10.0;
// Hops per short-term window (30 × 100 ms) and per gating block (4 × 100 ms); consecutive blocks
// share three hops.
constexpr std::size_t kShortTermHops = 30;
constexpr std::size_t kHopsPerBlock = 4;
// A window whose mean energy is at or below this floor gives no short-term value at all, instead
// of a logarithm of almost nothing.
constexpr double kEnergyFloor = 1e-12;
constexpr double kPercentile = 0.9;
// Peaks at or below this linear level report kFloorDb instead of 20·log10 of the level, which
// would be -240 dB at the floor itself.
constexpr double kLinearFloor = 1e-12;
constexpr double kFloorDb = -144.0;
// The inter-sample warning needs the true peak to exceed the sample peak by more than this margin;
// both are compared before rounding.
constexpr double kInterSampleMarginDb = 0.1;

// Frames handled per pass of feed_samples; the scratch of one pass stays in
// the first-level cache.
constexpr std::size_t kSubBlockFrames = 512;

double largest_magnitude(const double* x, std::size_t n) {
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(x[i]));
  return largest;
}

// Example: a mean square of 0.01 gives 10·(-2) - 0.691 = -20.691 LUFS.
double loudness_of(double mean_square) {
  return 10.0 * std::log10(mean_square) + kLoudnessOffset;
}

double linear_to_db(double linear) {
  return linear <= kLinearFloor ? kFloorDb : 20.0 * std::log10(linear);
}

// Example: -23.456 → round(-2345.6) = -2346 → -23.46; halves round away from zero.
double round_centi(double x) {
  return std::round(x * 100.0) / 100.0;
}

// Called only on vectors already checked to be non-empty.
double mean_of(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Clock readings before the epoch are reported as 0.
std::uint64_t now_utc_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Runs two channels' filters side by side (independent recursions, so the
// processor can overlap them) and adds each output's square to the frame
// energies, first channel first.
void filter_pair(KWeightingFilter& first, KWeightingFilter& second, const double* x0,
                 const double* x1, double* energies, std::size_t frames, bool first_pair) {
  // The filters are copied to locals so that their recursion states can stay in registers. They
  // are written back after the loop, so the next run continues from where this one ends.
  KWeightingFilter a = first;
  KWeightingFilter b = second;
  for (std::size_t i = 0; i < frames; ++i) {
    const double y0 = a.process(x0[i]);
    const double y1 = b.process(x1[i]);
    // The first pair overwrites the energies, so the scratch needs no clearing; later pairs and an
    // odd last channel add to them.
    double e = first_pair ? 0.0 : energies[i];
    e += y0 * y0;
    e += y1 * y1;
    energies[i] = e;
  }
  first = a;
  second = b;
}

void filter_single(KWeightingFilter& filter, const double* x, double* energies, std::size_t frames,
                   bool first_channel) {
  KWeightingFilter f = filter;
  for (std::size_t i = 0; i < frames; ++i) {
    const double y = f.process(x[i]);
    double e = first_channel ? 0.0 : energies[i];
    e += y * y;
    energies[i] = e;
  }
  filter = f;
}

}  // namespace

// A timestamp of 0 and the bare default version mark an analysis without measured figures;
// finalize_analysis replaces both only on its measured path.
audio_core::AnalysisResult empty_analysis_result() {
  audio_core::AnalysisResult r;
  r.schema_version = std::string(audio_core::kAnalysisSchemaVersion);
  r.algorithm_id = std::string(audio_core::kAnalysisAlgorithmId);
  r.analyzed_timestamp_utc = 0;
  r.is_silent_or_insufficient = false;
  r.analyzer_version = std::string(kDefaultAnalyzerVersion);
  return r;
}

// Window k covers hops k through k + 29, so n hops give n - 29 windows (35 hops → 6) and fewer
// than 30 hops give none. A window at or below kEnergyFloor is left out rather than given a very
// low value.
std::vector<double> short_term_loudness(std::span<const double> hop_energies) {
  std::vector<double> values;
  if (hop_energies.size() < kShortTermHops) return values;
  values.reserve(hop_energies.size() - kShortTermHops + 1);
  for (std::size_t k = 0; k + kShortTermHops <= hop_energies.size(); ++k) {
    double sum = 0.0;
    for (std::size_t i = k; i < k + kShortTermHops; ++i) sum += hop_energies[i];
    const double mean = sum / static_cast<double>(kShortTermHops);
    if (mean > kEnergyFloor) values.push_back(loudness_of(mean));
  }
  return values;
}

// Sorts its own copy of the values. Examples: n = 10 → llround(9.0) = 9, the largest; n = 25 →
// llround(22.5) = 23; n = 1 → llround(0.9) = 1, clamped to index 0.
std::optional<double> short_term_percentile(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  const auto index =
      std::min(static_cast<std::size_t>(std::llround(kPercentile * n)), values.size() - 1);
  return values[index];
}

// A value of exactly -36 LUFS is excluded. When no value is above the floor, the percentile is
// empty and fallback_lufs is returned.
double representative_loudness(std::span<const double> short_term_lufs, double fallback_lufs) {
  std::vector<double> loud;
  for (double v : short_term_lufs) {
    if (v > kPercentileFloorLufs) loud.push_back(v);
  }
  return short_term_percentile(std::move(loud)).value_or(fallback_lufs);
}

// Zero channels must be refused here because feed_samples divides by the channel count.
Result<LoudnessMeter> LoudnessMeter::create(std::uint32_t sample_rate, std::uint16_t channels) {
  if (channels == 0) {
    return tl::make_unexpected(AnalyzerError::analysis("the audio stream has no channels"));
  }
  if (sample_rate < KWeightingFilter::kMinSampleRate) {
    return tl::make_unexpected(AnalyzerError::analysis(
        fmt::format("sample rate {} Hz is too low to measure (at least {} Hz is needed)",
                    sample_rate, KWeightingFilter::kMinSampleRate)));
  }
  return LoudnessMeter(sample_rate, channels);
}

// Every channel starts from a copy of one designed filter and one detector. hop_size_ is 100 ms
// rounded to whole frames: 48000 Hz → 4800 frames, 44100 → 4410, the minimum 3364 → 336.
LoudnessMeter::LoudnessMeter(std::uint32_t sample_rate, std::uint16_t channels)
    : filters_(channels, KWeightingFilter(sample_rate)),
      detectors_(channels, TruePeakDetector(sample_rate)),
      hop_size_(static_cast<std::uint64_t>(std::llround(0.1 * static_cast<double>(sample_rate)))),
      sample_rate_(sample_rate),
      channels_(channels),
      tail_peak_(channels, 0.0) {}

// A trailing partial frame is dropped by the division: 5 samples in stereo make 2 frames. Mono and
// stereo take the fused path; three or more channels take the split path.
void LoudnessMeter::feed_samples(std::span<const float> samples) {
  const std::size_t frames = samples.size() / channels_;
  if (frames == 0) return;
  if (channels_ == 1) {
    feed_fused<1>(samples.data(), frames);
  } else if (channels_ == 2) {
    feed_fused<2>(samples.data(), frames);
  } else {
    feed_any_layout(samples, frames);
  }
}

double LoudnessMeter::finite_or_zero(double x) {
  // NaN fails every comparison, and infinity exceeds the largest double, so both take the counted
  // branch.
  if (std::fabs(x) <= std::numeric_limits<double>::max()) [[likely]] {
    return x;
  }
  ++non_finite_samples_;  // NaN or infinite
  return 0.0;
}

// Longer than a screen: the meter's hot loop, filtering and true peak of each sub-block
// fused; it is split only with the meter benchmark at hand.
template <std::size_t Channels>
void LoudnessMeter::feed_fused(const float* in, std::size_t frames) {
  static_assert(Channels == 1 || Channels == 2);
  // Frames per interleaved detector call: enough to spread the call's set-up,
  // few enough to overlap with the filters (a multiple of the group size).
  constexpr std::size_t kGroup = 8 * TruePeakDetector::kGroupSize;
  // Each channel's scratch holds lead history slots, then the sub-block, then one extra group. The
  // extra group gives room for the zero padding of a last partial group, which estimate_max reads
  // up to the next whole group.
  const std::size_t lead = detectors_[0].lead();
  const std::size_t stride = lead + kSubBlockFrames + kGroup;
  channel_samples_.resize(Channels * stride);
  double* xs[Channels];
  for (std::size_t c = 0; c < Channels; ++c) xs[c] = channel_samples_.data() + c * stride + lead;

  for (std::size_t start = 0; start < frames; start += kSubBlockFrames) {
    const std::size_t count = std::min(kSubBlockFrames, frames - start);
    const float* block = in + start * Channels;
    // The history is rewritten for every sub-block, because absorb at the end of the previous one
    // moved the detector's history to that sub-block's last samples.
    for (std::size_t c = 0; c < Channels; ++c) detectors_[c].write_history(xs[c] - lead);

    // Filter states as plain locals, so that they stay in registers.
    KWeightingFilter f0 = filters_[0];
    // For mono, f1 is an unused pass-through and x1 is the same buffer as x0.
    KWeightingFilter f1 = Channels == 2 ? filters_[Channels - 1] : KWeightingFilter();
    double* x0 = xs[0];
    double* x1 = xs[Channels - 1];
    double run_max[Channels] = {};
    double peak = sample_peak_;
    double sum = hop_sum_;
    std::uint64_t in_hop = frames_in_hop_;

    // Frame by frame: peaks, filters and hop sums, with the detectors' work
    // for each completed group of frames interleaved, so that it runs while
    // the filters wait on their recursions.
    for (std::size_t group = 0; group < count; group += kGroup) {
      const std::size_t end = std::min(group + kGroup, count);
      double group_peak[Channels] = {};
      for (std::size_t j = group; j < end; ++j) {
        double energy = 0.0;
        const double a = finite_or_zero(static_cast<double>(block[j * Channels]));
        x0[j] = a;
        group_peak[0] = std::max(group_peak[0], std::fabs(a));
        const double ya = f0.process(a);
        energy += ya * ya;
        if constexpr (Channels == 2) {
          const double b = finite_or_zero(static_cast<double>(block[j * Channels + 1]));
          x1[j] = b;
          group_peak[Channels - 1] = std::max(group_peak[Channels - 1], std::fabs(b));
          const double yb = f1.process(b);
          energy += yb * yb;
        }
        sum += energy;
        // close_hop reads hop_sum_ and frames_in_hop_, so the locals are stored into those members
        // before the call and restart at zero after it.
        if (++in_hop >= hop_size_) {
          hop_sum_ = sum;
          frames_in_hop_ = in_hop;
          close_hop();
          sum = 0.0;
          in_hop = 0;
        }
      }
      for (std::size_t c = 0; c < Channels; ++c) {
        peak = std::max(peak, group_peak[c]);
        // The group's estimates read its samples and at most `lead` before
        // it, and none can exceed gain_bound() times their largest magnitude.
        // When that bound cannot raise the maximum, the group is skipped: the
        // figures are the same, only the work is saved.
        const double window_peak = std::max(group_peak[c], tail_peak_[c]);
        // When the group holds at least lead samples, the next group's history is exactly its last
        // lead samples. Otherwise the tail stays the larger of the old tail and this group, which
        // still bounds those samples.
        tail_peak_[c] =
            end - group >= lead ? largest_magnitude(xs[c] + end - lead, lead) : window_peak;
        // The best estimate so far: this sub-block's earlier groups, or everything absorbed before
        // this sub-block.
        const double reached = std::max(run_max[c], detectors_[c].running_max());
        if (window_peak * detectors_[c].gain_bound() <= reached) continue;
        // A last, partial group is padded with silence that is not counted.
        for (std::size_t j = end; j < group + kGroup; ++j) xs[c][j] = 0.0;
        run_max[c] = std::max(run_max[c], detectors_[c].estimate_max(xs[c] + group, end - group));
      }
    }

    filters_[0] = f0;
    if constexpr (Channels == 2) filters_[1] = f1;
    // Groups that were skipped could not have raised the maximum, so the run_max handed to absorb
    // equals what push_samples would have found.
    for (std::size_t c = 0; c < Channels; ++c) detectors_[c].absorb({xs[c], count}, run_max[c]);
    sample_peak_ = peak;
    hop_sum_ = sum;
    frames_in_hop_ = in_hop;
  }
}

void LoudnessMeter::feed_any_layout(std::span<const float> samples, std::size_t frames) {
  const std::size_t channels = channels_;
  // The split path keeps per-channel runs of kSubBlockFrames back to back; it needs no history
  // slots because push_samples lays out its own.
  channel_samples_.resize(channels * kSubBlockFrames);
  frame_energies_.resize(kSubBlockFrames);

  for (std::size_t start = 0; start < frames; start += kSubBlockFrames) {
    const std::size_t count = std::min(kSubBlockFrames, frames - start);
    const float* in = samples.data() + start * channels;

    // Split the frames into one run per channel, measuring the sample peak.
    double peak = sample_peak_;
    for (std::size_t c = 0; c < channels; ++c) {
      double* x = channel_samples_.data() + c * kSubBlockFrames;
      for (std::size_t i = 0; i < count; ++i) {
        const double v = finite_or_zero(static_cast<double>(in[i * channels + c]));
        x[i] = v;
        peak = std::max(peak, std::fabs(v));
      }
    }
    sample_peak_ = peak;

    for (std::size_t c = 0; c < channels; ++c) {
      // The true peak is estimated on the same finite-or-zero values that the filters see.
      detectors_[c].push_samples({channel_samples_.data() + c * kSubBlockFrames, count});
    }

    double* energies = frame_energies_.data();
    std::size_t c = 0;
    // Channels are filtered two at a time; for example, 5 channels give the pairs (0,1) and (2,3),
    // then channel 4 alone.
    for (; c + 1 < channels; c += 2) {
      filter_pair(filters_[c], filters_[c + 1], channel_samples_.data() + c * kSubBlockFrames,
                  channel_samples_.data() + (c + 1) * kSubBlockFrames, energies, count, c == 0);
    }
    if (c < channels) {
      filter_single(filters_[c], channel_samples_.data() + c * kSubBlockFrames, energies, count,
                    c == 0);
    }
    add_frame_energies(energies, count);
  }
}

void LoudnessMeter::add_frame_energies(const double* energies, std::size_t frames) {
  std::size_t i = 0;
  while (i < frames) {
    // Add frames up to the end of the current hop (or of the run).
    const std::uint64_t room = hop_size_ - frames_in_hop_;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, frames - i));
    double sum = hop_sum_;
    for (std::size_t j = 0; j < take; ++j) sum += energies[i + j];
    hop_sum_ = sum;
    frames_in_hop_ += take;
    i += take;
    if (frames_in_hop_ < hop_size_) break;
    close_hop();
  }
}

void LoudnessMeter::close_hop() {
  // A hop's energy is the mean, over its frames, of the channel-summed filtered squares.
  hop_energies_.push_back(hop_sum_ / static_cast<double>(frames_in_hop_));
  frames_in_hop_ = 0;
  hop_sum_ = 0.0;
  const std::size_t n = hop_energies_.size();
  // A block's energy is the mean of the last four hops. The first block therefore appears with the
  // fourth hop, and each later hop adds one more block.
  if (n >= kHopsPerBlock) {
    block_energies_.push_back((hop_energies_[n - 4] + hop_energies_[n - 3] + hop_energies_[n - 2] +
                               hop_energies_[n - 1]) *
                              0.25);
  }
}

LoudnessFigures LoudnessMeter::figures() const {
  LoudnessFigures f;
  f.sample_peak_db = linear_to_db(sample_peak_);
  // The true peak is the largest running maximum over all channels.
  double true_peak = 0.0;
  for (const TruePeakDetector& d : detectors_) true_peak = std::max(true_peak, d.running_max());
  f.true_peak_db = detectors_.empty() ? kFloorDb : linear_to_db(true_peak);
  f.block_count = block_energies_.size();

  std::vector<double> gated;
  for (double e : block_energies_) {
    // A block exactly at the gate is kept.
    if (e >= kAbsoluteGate) gated.push_back(e);
  }
  if (gated.empty()) return f;

  const double absolute_loudness = loudness_of(mean_of(gated));
  // Example: a gated mean square of 0.01 gives -20.691 LUFS, and the relative gate is 10^((-30.691
  // + 0.691) / 10) = 0.001, one tenth of that mean square.
  const double relative_gate =
      std::pow(10.0, (absolute_loudness - kRelativeGateLu - kLoudnessOffset) / 10.0);
  std::vector<double> relative;
  for (double e : gated) {
    if (e >= relative_gate) relative.push_back(e);
  }
  const double integrated = relative.empty() ? absolute_loudness : loudness_of(mean_of(relative));
  f.integrated_lufs = integrated;

  // Short-term values come from the hops, not the blocks, and no gate is applied to them.
  const std::vector<double> short_term = short_term_loudness(hop_energies_);
  if (!short_term.empty()) {
    f.short_term_max_lufs = *std::max_element(short_term.begin(), short_term.end());
  }
  f.representative_lufs = representative_loudness(short_term, integrated);
  // A maximum at or below -36 means no value passed the floor, so the representative figure above
  // is the integrated fallback; the unfloored percentile is then kept beside it.
  if (f.short_term_max_lufs && *f.short_term_max_lufs <= kPercentileFloorLufs) {
    f.unfloored_percentile_lufs = short_term_percentile(short_term);
  }
  return f;
}

audio_core::AnalysisResult LoudnessMeter::finalize_analysis(std::string_view fingerprint) const {
  const LoudnessFigures f = figures();
  audio_core::AnalysisResult r = empty_analysis_result();
  r.source_fingerprint = std::string(fingerprint);

  // On both of these paths the timestamp and the version stay as empty_analysis_result set them.
  // Only the all-below-gate path reports -70 LUFS.
  if (f.block_count == 0 || !f.integrated_lufs) {
    // Too short to measure, or nothing above the absolute gate: the peaks
    // are kept as measured.
    r.sample_peak_dbfs = f.sample_peak_db;
    r.true_peak_dbtp = f.true_peak_db;
    r.is_silent_or_insufficient = true;
    if (f.block_count == 0) {
      r.warnings = {std::string(kWarningInsufficientAudio)};
    } else {
      r.integrated_lufs = kNoLoudnessLufs;
      r.representative_dj_lufs = kNoLoudnessLufs;
      r.warnings = {std::string(kWarningAllBelowGate)};
    }
    return r;
  }

  r.analyzed_timestamp_utc = now_utc_seconds();
  r.integrated_lufs = round_centi(*f.integrated_lufs);
  if (f.short_term_max_lufs) r.short_term_max_lufs = round_centi(*f.short_term_max_lufs);
  // The percentile and the representative figure hold the same value; without short-term values
  // above the floor, both equal the integrated loudness.
  r.short_term_percentile_lufs = round_centi(*f.representative_lufs);
  r.representative_dj_lufs = round_centi(*f.representative_lufs);
  if (f.unfloored_percentile_lufs) {
    r.short_term_percentile_unfloored_lufs = round_centi(*f.unfloored_percentile_lufs);
  }
  r.sample_peak_dbfs = round_centi(f.sample_peak_db);
  r.true_peak_dbtp = round_centi(f.true_peak_db);
  // Uses the unrounded figures, so a difference of exactly 0.1 dB raises no warning.
  if (f.true_peak_db - f.sample_peak_db > kInterSampleMarginDb) {
    r.warnings.emplace_back(kWarningInterSamplePeaks);
  }
  // Only an analysis with measured figures carries the measured version text.
  r.analyzer_version = std::string(kMeasuredAnalyzerVersion);
  return r;
}

}  // namespace corvantis::analyzer
