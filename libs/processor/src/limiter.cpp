#include "corvantis/processor/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "corvantis/analyzer/true_peak_detector.hpp"
#include "corvantis/audio_core/cancel.hpp"
#include "huge_pages.hpp"
#include "limiter_kernels.hpp"

namespace corvantis::processor {

namespace {

using analyzer::TruePeakDetector;

constexpr std::uint64_t kCancelCheckFrames = 4096;
// Frames the limiter takes per step: it measures them, works out their gains, applies them,
// measures the result and hands it on. A whole number of detector groups, and the stride of
// the cancel checks, so that a step starts at every frame the checks fall on.
constexpr std::size_t kStepFrames = kCancelCheckFrames;
constexpr std::size_t kGroup = TruePeakDetector::kGroupSize;
static_assert(kStepFrames % kGroup == 0);

bool cancel_raised(const std::atomic<bool>* cancel, std::uint64_t frame) {
  return frame % kCancelCheckFrames == 0 && audio_core::cancel_raised(cancel);
}

std::size_t round_up(std::size_t n, std::size_t multiple) {
  return (n + multiple - 1) / multiple * multiple;
}

// One detector per channel, fed a step of interleaved frames at a time: each channel's
// samples are laid out behind the detector's history and their magnitudes gathered per
// group, so that the groups whose estimates cannot exceed a level are not worked out at all
// (a detector's estimate never exceeds gain_bound() times the largest magnitude it reads).
class DetectorBank {
 public:
  DetectorBank(std::size_t channels, std::uint32_t sample_rate, std::size_t most_frames)
      : channels_(channels) {
    for (std::size_t c = 0; c < channels; ++c) detectors_.emplace_back(sample_rate);
    const TruePeakDetector& first = detectors_.front();
    lead_ = first.lead();
    history_length_ = first.history_length();
    gain_bound_ = first.gain_bound();
    lead_groups_ = round_up(lead_, kGroup) / kGroup;
    // A group of room past the run: the f32 screening reads two groups at a time.
    stride_ = lead_groups_ * kGroup + round_up(most_frames, kGroup) + kGroup;
    samples_.assign(channels * stride_, 0.0);
    floats_.assign(channels * stride_, 0.0f);
    screen_in_f32(first);
    magnitude_stride_ = lead_groups_ + round_up(most_frames, kGroup) / kGroup;
    magnitudes_.assign(channels * magnitude_stride_, 0.0);
    loud_.assign(magnitude_stride_, 0);
  }

  std::size_t channels() const { return channels_; }

  // Takes `count` interleaved frames (at most the bank's most_frames), which must stay in
  // place until absorb(): their magnitudes are gathered now, and each channel's samples are
  // laid out for its detector only in the groups whose estimates are worked out.
  void load(const float* frames, std::size_t count) {
    frames_ = frames;
    count_ = count;
    for (std::size_t c = 0; c < channels_; ++c) {
      double* x = run(c);
      double* magnitudes = magnitudes_.data() + c * magnitude_stride_;
      detectors_[c].write_history(x - lead_);
      detail::group_magnitudes(x - lead_groups_ * kGroup, lead_groups_, magnitudes);
      if (screen_ != Screen::none) {
        // The history's samples came from f32 frames: back in f32 they are exact.
        const double* history = x - lead_;
        float* history_f32 = run_f32(c) - lead_;
        for (std::size_t k = 0; k < lead_; ++k) history_f32[k] = static_cast<float>(history[k]);
        if (channels_ != 2) {
          detail::deinterleave_channel_f32(frames, channels_, c, count, run_f32(c));
        }
      }
      if (channels_ != 2) {
        detail::channel_group_magnitudes(frames, channels_, c, count, magnitudes + lead_groups_);
      }
    }
    if (channels_ == 2) {
      double* left = magnitudes_.data() + lead_groups_;
      double* right = magnitudes_.data() + magnitude_stride_ + lead_groups_;
      if (screen_ != Screen::none) {
        detail::split_stereo_with_magnitudes(frames, count, run_f32(0), run_f32(1), left, right);
      } else {
        detail::stereo_group_magnitudes(frames, count, left, right);
      }
    }
  }

  // Raises peaks[i] to each channel's estimate for frame i of the run, channels in order, in
  // every group whose estimates may exceed `level`; in the other groups, peaks[i] keeps a
  // value at or under the level where the true figure is at or under it. peaks must hold
  // whole groups; the entries past the run are left as they were.
  void raise(double* peaks, double level) {
    const std::size_t groups = round_up(count_, kGroup) / kGroup;
    double tail[kGroup];
    const std::size_t tail_count = round_up(count_, kGroup) - count_;
    std::copy(peaks + count_, peaks + count_ + tail_count, tail);
    for (std::size_t c = 0; c < channels_; ++c) {
      for_each_loud_span(c, groups, level, [&](std::size_t first, std::size_t end) {
        lay_out(c, first, end);
        detectors_[c].raise_estimates(run(c) + first * kGroup, (end - first) * kGroup,
                                      peaks + first * kGroup);
      });
    }
    std::copy(tail, tail + tail_count, peaks + count_);
  }

  // The largest estimate of the run where it exceeds `level` (or the largest estimate seen
  // before in this call), else a value at or under the level.
  double largest_over(double level) {
    const std::size_t groups = round_up(count_, kGroup) / kGroup;
    double largest = 0.0;
    for (std::size_t c = 0; c < channels_; ++c) {
      for_each_loud_span(
          c, groups, std::max(level, largest), [&](std::size_t first, std::size_t end) {
            lay_out(c, first, end);
            const std::size_t from = first * kGroup;
            const std::size_t to = std::min(end * kGroup, count_);
            largest = std::max(largest, detectors_[c].estimate_max(run(c) + from, to - from));
          });
    }
    return largest;
  }

  // Ends the run: the detectors keep its samples as their history.
  void absorb() {
    const std::size_t kept = std::min(count_, history_length_);
    const std::size_t groups = round_up(count_, kGroup) / kGroup;
    for (std::size_t c = 0; c < channels_; ++c) {
      if (lead_ > 0) {
        detail::deinterleave_channel_groups(frames_, channels_, c, count_, (count_ - kept) / kGroup,
                                            groups, run(c));
      }
      detectors_[c].absorb({run(c), count_}, 0.0);
    }
  }

 private:
  // Lays out the samples of `channel` that the estimates of the run's groups first .. end - 1
  // read: theirs and those of the groups the detector's history reaches back into.
  void lay_out(std::size_t channel, std::size_t first, std::size_t end) {
    const std::size_t from = first > lead_groups_ ? first - lead_groups_ : 0;
    detail::deinterleave_channel_groups(frames_, channels_, channel, count_, from, end,
                                        run(channel));
  }

  double* run(std::size_t channel) {
    return samples_.data() + channel * stride_ + lead_groups_ * kGroup;
  }

  float* run_f32(std::size_t channel) {
    return floats_.data() + channel * stride_ + lead_groups_ * kGroup;
  }

  // Sets up the f32 screening where the detector's interpolator has the usual layout.
  void screen_in_f32(const TruePeakDetector& detector) {
    const auto& phases = detector.phases();
    const std::size_t taps = detector.factor() == 4 ? 12 : detector.factor() == 2 ? 24 : 0;
    bool usual = taps != 0 && phases[0].coefficients.size() == 1 &&
                 phases[0].coefficients[0] == 1.0 && phases[0].offsets[0] < taps;
    for (std::size_t p = 1; usual && p < phases.size(); ++p) {
      usual = phases[p].coefficients.size() == taps;
      for (std::size_t k = 0; usual && k < taps; ++k) usual = phases[p].offsets[k] == k;
    }
    if (!usual) return;
    centre_ = phases[0].offsets[0];
    for (std::size_t p = 1; p < phases.size(); ++p) {
      for (double c : phases[p].coefficients) coefficients_f32_.push_back(static_cast<float>(c));
    }
    allowance_ = detail::screening_allowance(taps, gain_bound_);
    screen_ = detector.factor() == 4 ? Screen::four_times : Screen::twice;
  }

  // Calls span(first, end) for each longest stretch of the run's groups of `channel` whose
  // estimates may exceed `level`: those whose group, or one of the groups the detector's
  // history reaches back into, holds a magnitude over level / gain_bound().
  template <typename Span>
  void for_each_loud_span(std::size_t channel, std::size_t groups, double level, const Span& span) {
    unsigned char* loud = loud_.data();
    detail::mark_loud_groups(magnitudes_.data() + channel * magnitude_stride_, groups, lead_groups_,
                             gain_bound_, level, loud);
    if (screen_ != Screen::none) {
      // The f32 level at or under the f64 one.
      auto level_f32 = static_cast<float>(level);
      if (static_cast<double>(level_f32) > level) level_f32 = std::nextafter(level_f32, 0.0f);
      const auto keep_hot =
          screen_ == Screen::four_times ? detail::keep_hot_groups_4x : detail::keep_hot_groups_2x;
      keep_hot(coefficients_f32_.data(), centre_, run_f32(channel),
               magnitudes_.data() + channel * magnitude_stride_, lead_groups_, groups, allowance_,
               level_f32, loud);
    }
    std::size_t g = 0;
    while (g < groups) {
      const void* first = std::memchr(loud + g, 1, groups - g);
      if (first == nullptr) return;
      const auto start = static_cast<std::size_t>(static_cast<const unsigned char*>(first) - loud);
      const void* quiet = std::memchr(loud + start, 0, groups - start);
      const std::size_t end =
          quiet == nullptr
              ? groups
              : static_cast<std::size_t>(static_cast<const unsigned char*>(quiet) - loud);
      span(start, end);
      g = end;
    }
  }

  std::size_t channels_;
  std::vector<TruePeakDetector> detectors_;
  std::size_t lead_ = 0;
  std::size_t history_length_ = 0;
  double gain_bound_ = 1.0;
  std::size_t lead_groups_ = 0;
  std::size_t stride_ = 0;
  std::size_t count_ = 0;
  const float* frames_ = nullptr;  // the run's, until absorb()
  std::vector<double> samples_;
  std::vector<float> floats_;  // the same layout as samples_, in f32
  enum class Screen { none, four_times, twice };
  Screen screen_ = Screen::none;
  std::vector<float> coefficients_f32_;
  std::size_t centre_ = 0;
  float allowance_ = 0.0f;
  std::size_t magnitude_stride_ = 0;
  std::vector<double> magnitudes_;  // per channel: the history's groups, then the run's
  std::vector<unsigned char> loud_;
};

// The largest frame peak of each frame's look-ahead window, exact wherever it exceeds the
// ceiling. The needed gain ceiling / p only falls as the peak p grows (division rounds
// monotonically), so the smallest needed gain over a window is exactly the needed gain of the
// window's largest peak: the look-ahead minimum of the gains is kept as a sliding maximum of
// the peaks. The frame peaks of a step and of the window beyond it are held in one buffer;
// the sliding maximum takes them in runs of a window's length, from the front and from the
// back of each run (a window covers the back of one run and the front of the next).
class WindowPeaks {
 public:
  WindowPeaks(std::span<const float> samples, std::size_t channels, std::uint32_t sample_rate,
              std::uint64_t frames, std::uint64_t window, double ceiling)
      : samples_(samples),
        frames_(frames),
        window_(static_cast<std::size_t>(std::min(window, frames))),
        ceiling_(ceiling),
        ahead_(round_up(window_ - 1, kStepFrames)),
        bank_(channels, sample_rate, kStepFrames),
        peaks_(kStepFrames + ahead_ + window_ + kGroup, 0.0),
        from_front_(peaks_.size()),
        from_back_(peaks_.size()) {}

  // Measures the frames up to the end of the windows of the step starting at `first` (a
  // multiple of the step length; the steps come in order) and writes the window peak of each
  // of its `count` frames into `out`.
  void step(std::uint64_t first, std::size_t count, double* out) {
    const std::uint64_t needed = std::min<std::uint64_t>(frames_, first + count + window_ - 1);
    while (measured_ < needed) measure_next(first);
    const std::size_t span = count + window_ - 1;
    if (detail::any_above(peaks_.data(), span, ceiling_)) {
      sliding_maximum(count, out);
    } else {
      std::fill(out, out + count, 0.0);
    }
    // Keep the peaks measured beyond this step at the front.
    std::copy(peaks_.begin() + kStepFrames, peaks_.begin() + kStepFrames + ahead_, peaks_.begin());
    std::fill(peaks_.begin() + ahead_, peaks_.end(), 0.0);
  }

 private:
  // Measures the next step's worth of frames into the peak buffer, which starts at `first`.
  void measure_next(std::uint64_t first) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kStepFrames, frames_ - measured_));
    const std::size_t channels = bank_.channels();
    bank_.load(samples_.data() + static_cast<std::size_t>(measured_) * channels, count);
    bank_.raise(peaks_.data() + static_cast<std::size_t>(measured_ - first), ceiling_);
    bank_.absorb();
    measured_ += count;
  }

  // out[i] = the largest of peaks_[i .. i + window_ - 1], for i < count. The runs of a
  // window's length are scanned side by side, so that their chains of comparisons overlap.
  void sliding_maximum(std::size_t count, double* out) {
    const std::size_t w = window_;
    const std::size_t runs = (count + w - 1 + w - 1) / w;
    const double* p = peaks_.data();
    double* front = from_front_.data();
    double* back = from_back_.data();
    for (std::size_t r = 0; r < runs; ++r) front[r * w] = p[r * w];
    for (std::size_t t = 1; t < w; ++t) {
      for (std::size_t r = 0; r < runs; ++r) {
        const std::size_t i = r * w + t;
        front[i] = std::max(front[i - 1], p[i]);
      }
    }
    for (std::size_t r = 0; r < runs; ++r) back[r * w + w - 1] = p[r * w + w - 1];
    for (std::size_t t = w - 1; t-- > 0;) {
      for (std::size_t r = 0; r < runs; ++r) {
        const std::size_t i = r * w + t;
        back[i] = std::max(back[i + 1], p[i]);
      }
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = std::max(back[i], front[i + w - 1]);
  }

  std::span<const float> samples_;
  std::uint64_t frames_;
  std::size_t window_;
  double ceiling_;
  std::size_t ahead_;  // room for the frames measured beyond a step, in whole steps
  DetectorBank bank_;
  std::uint64_t measured_ = 0;
  std::vector<double> peaks_;  // frame peaks from the current step's first frame on
  std::vector<double> from_front_;
  std::vector<double> from_back_;
};

// Turns the window peaks into frame gains with the release smoothing, keeps the statistics,
// applies the gains and measures the output, a step at a time.
class GainStage {
 public:
  GainStage(TruePeakLimiter& settings, std::span<const float> input)
      : settings_(settings),
        input_(input),
        channels_(settings.channels),
        ceiling_(settings.ceiling_linear),
        release_(settings.release_coefficient),
        // A gain of exactly 1 needing 1 recovers to this (1 itself for every usual release).
        after_one_(std::min(
            1.0, 1.0 * settings.release_coefficient + (1.0 - settings.release_coefficient))),
        gains_(kStepFrames),
        block_(kStepFrames * settings.channels),
        meter_(settings.channels, settings.sample_rate, kStepFrames) {}

  // The step's limited frames, written to `out` (which may be the step's input frames
  // themselves), or to a block of the stage's own where `out` is null.
  std::span<const float> step(std::uint64_t first, std::size_t count, const double* window_peaks,
                              float* out) {
    smooth(first, count, window_peaks);
    const float* in = input_.data() + static_cast<std::size_t>(first) * channels_;
    if (out == nullptr) out = block_.data();
    detail::apply_frame_gains(in, gains_.data(), channels_, count, out);
    meter_.load(out, count);
    output_peak_ = std::max(output_peak_, meter_.largest_over(std::max(ceiling_, output_peak_)));
    meter_.absorb();
    return {out, count * channels_};
  }

  // The output's true peak where it exceeds the ceiling, else a value at or under it.
  double output_peak() const { return output_peak_; }

 private:
  // The release smoothing, a chain from frame to frame. Its branches follow the material
  // (a gain held at the needed one, a recovery under way), so the processor predicts them and
  // runs ahead of the chain; a gain resting at 1.0 skips the arithmetic.
  void smooth(std::uint64_t first, std::size_t count, const double* window_peaks) {
    if (first == 0 && count > 0) {
      gain_ = window_peaks[0] > ceiling_ ? ceiling_ / window_peaks[0] : 1.0;
    }
    // With r at least 1/2, 1 - r is exact, so k * r + (1 - r) never exceeds 1 for a gain k
    // of at most 1 (every gain is): the recovery towards 1.0 needs no bound, which shortens the
    // chain by a step.
    if (release_ >= 0.5) {
      smooth_frames<true>(count, window_peaks);
    } else {
      smooth_frames<false>(count, window_peaks);
    }
  }

  template <bool RecoveryBelowOne>
  void smooth_frames(std::size_t count, const double* window_peaks) {
    const double ceiling = ceiling_;
    const double r = release_;
    double k = gain_;
    std::uint64_t limited = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const double peak = window_peaks[i];
      if (!(peak > ceiling)) {
        if (k == 1.0) {
          k = after_one_;
        } else if constexpr (RecoveryBelowOne) {
          k = k * r + (1.0 - r);
        } else {
          k = std::min(1.0, k * r + (1.0 - r));
        }
      } else {
        const double needed = ceiling / peak;
        k = needed < k ? needed : std::min(needed, k * r + (1.0 - r));
      }
      if (k < kLimitedGainThreshold) {
        ++limited;
        if (k <= log_floor_) note_deepest(k);
      }
      gains_[i] = static_cast<float>(k);
    }
    settings_.limited_frames += limited;
    gain_ = k;
  }

  // -20 log10(k) only grows for a smaller k; a gain more than a hair above the smallest one
  // seen cannot raise the maximum, so its logarithm is only taken at or under that.
  void note_deepest(double k) {
    settings_.max_gain_reduction_db =
        std::max(settings_.max_gain_reduction_db, -20.0 * std::log10(k));
    log_floor_ = std::min(log_floor_, k * (1.0 + 1e-9));
  }

  TruePeakLimiter& settings_;
  std::span<const float> input_;
  std::size_t channels_;
  double ceiling_;
  double release_;
  double after_one_;
  double gain_ = 1.0;
  double log_floor_ = 1.0;
  double output_peak_ = 0.0;
  std::vector<float> gains_;
  std::vector<float> block_;
  DetectorBank meter_;
};

std::optional<ProcessorError> check_settings(const TruePeakLimiter& settings) {
  if (settings.channels == 0) {
    return ProcessorError::invalid_settings("the true-peak limiter needs at least one channel");
  }
  if (!std::isfinite(settings.ceiling_linear) || settings.ceiling_linear <= 0.0) {
    return ProcessorError::invalid_settings(
        "the true-peak limiter's ceiling must be a positive finite level");
  }
  const double r = settings.release_coefficient;
  if (!(r > 0.0 && r < 1.0)) {
    return ProcessorError::invalid_settings(
        "the true-peak limiter's release coefficient must lie between 0 and 1");
  }
  return std::nullopt;
}

}  // namespace

double limiter_ceiling_linear(double ceiling_dbtp) {
  return std::pow(10.0, std::min(ceiling_dbtp - kLimiterCeilingMarginDb, 0.0) / 20.0);
}

std::uint64_t limiter_lookahead_frames(std::uint32_t sample_rate) {
  const double frames = std::round(0.005 * static_cast<double>(sample_rate));
  return std::max<std::uint64_t>(8, static_cast<std::uint64_t>(frames));
}

double limiter_release_coefficient(std::uint32_t sample_rate) {
  return std::exp(-1.0 / (0.05 * static_cast<double>(sample_rate)));
}

TruePeakLimiter limiter_settings(double ceiling_dbtp, std::uint16_t channels,
                                 std::uint32_t sample_rate) {
  TruePeakLimiter settings;
  settings.channels = channels;
  settings.ceiling_linear = limiter_ceiling_linear(ceiling_dbtp);
  settings.lookahead_frames = limiter_lookahead_frames(sample_rate);
  settings.release_coefficient = limiter_release_coefficient(sample_rate);
  settings.sample_rate = sample_rate;
  return settings;
}

namespace {

// The limiter's run: `place(first)` gives the room for the limited frames of the step starting
// at frame `first` (null: a block of the limiter's own), `hand(frames)` takes them once they
// are there. Returns the safety trim the output needs (1: none).
template <typename Place, typename Hand>
Result<float> limit_steps(TruePeakLimiter& settings, std::span<const float> samples,
                          const Place& place, const Hand& hand, const std::atomic<bool>* cancel) {
  if (auto error = check_settings(settings)) return tl::unexpected(std::move(*error));

  const std::size_t channels = settings.channels;
  const std::uint64_t frames = samples.size() / channels;
  settings.frames_processed += frames;
  if (frames == 0) return 1.0f;

  const double ceiling = settings.ceiling_linear;
  // The window of frame i covers frames i .. i + window - 1 (fewer near the end);
  // it always holds the frame itself.
  const std::uint64_t window = std::max<std::uint64_t>(settings.lookahead_frames, 1);

  WindowPeaks window_peaks(samples, channels, settings.sample_rate, frames, window, ceiling);
  GainStage stage(settings, samples);
  std::vector<double> peaks(kStepFrames);
  for (std::uint64_t first = 0; first < frames; first += kStepFrames) {
    if (cancel_raised(cancel, first)) return cancelled_error();
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kStepFrames, frames - first));
    window_peaks.step(first, count, peaks.data());
    hand(stage.step(first, count, peaks.data(), place(first)));
  }

  // Safety trim: a peak the look-ahead left above the ceiling scales the whole output.
  const double output_peak = stage.output_peak();
  return output_peak > ceiling ? static_cast<float>(ceiling / output_peak) : 1.0f;
}

}  // namespace

Result<float> limit_frames(TruePeakLimiter& settings, std::span<const float> samples,
                           const LimitedSink& sink, const std::atomic<bool>* cancel) {
  return limit_steps(
      settings, samples, [](std::uint64_t) -> float* { return nullptr; }, sink, cancel);
}

Result<void> trim_limited_output(TruePeakLimiter& settings, std::span<float> output, float trim,
                                 const std::atomic<bool>* cancel) {
  if (trim == 1.0f) return {};
  const std::size_t channels = settings.channels;
  const std::uint64_t frames = channels == 0 ? 0 : output.size() / channels;
  for (std::uint64_t first = 0; first < frames; first += kCancelCheckFrames) {
    if (cancel_raised(cancel, first)) return cancelled_error();
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCancelCheckFrames, frames - first));
    detail::scale_samples(output.data() + static_cast<std::size_t>(first) * channels,
                          count * channels, trim);
  }
  settings.max_gain_reduction_db += -20.0 * std::log10(static_cast<double>(trim));
  return {};
}

Result<void> apply_true_peak_limiter(TruePeakLimiter& settings, std::span<const float> samples,
                                     std::vector<float>& output, const std::atomic<bool>* cancel) {
  output.clear();
  if (settings.channels > 0) {
    output.reserve(samples.size() / settings.channels * settings.channels);
    detail::advise_huge_pages(output);
  }
  auto trim = limit_frames(
      settings, samples,
      [&output](std::span<const float> block) {
        output.insert(output.end(), block.begin(), block.end());
      },
      cancel);
  if (!trim) return tl::unexpected(std::move(trim.error()));
  return trim_limited_output(settings, output, *trim, cancel);
}

Result<void> apply_true_peak_limiter_in_place(TruePeakLimiter& settings, std::span<float> samples,
                                              const std::atomic<bool>* cancel) {
  // Each step's limited frames are written over the input frames they came from: the limiter
  // has measured them (and the look-ahead beyond them) and copied what its detectors keep
  // before it writes them, reads each input sample once before its output sample is written
  // over it, and never reads them again.
  std::size_t written = 0;
  const std::size_t channels = settings.channels;
  auto trim = limit_steps(
      settings, samples,
      [&samples, channels](std::uint64_t first) {
        return samples.data() + static_cast<std::size_t>(first) * channels;
      },
      [&written](std::span<const float> frames) { written += frames.size(); }, cancel);
  if (!trim) return tl::unexpected(std::move(trim.error()));
  return trim_limited_output(settings, samples.first(written), *trim, cancel);
}

Result<std::vector<float>> apply_true_peak_limiter(TruePeakLimiter& settings,
                                                   std::span<const float> samples,
                                                   const std::atomic<bool>* cancel) {
  std::vector<float> output;
  auto limited = apply_true_peak_limiter(settings, samples, output, cancel);
  if (!limited) return tl::unexpected(std::move(limited.error()));
  return output;
}

}  // namespace corvantis::processor
