#include "corvantis/processor/limiter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "corvantis/analyzer/true_peak_detector.hpp"
#include "corvantis/audio_core/cancel.hpp"
#include "huge_pages.hpp"

namespace corvantis::processor {

namespace {

using analyzer::TruePeakDetector;

constexpr std::uint64_t kCancelCheckFrames = 4096;
// Output frames gathered per channel before the output detectors measure them.
constexpr std::size_t kMeasureBlockFrames = 1024;

bool cancel_raised(const std::atomic<bool>* cancel, std::uint64_t frame) {
  return frame % kCancelCheckFrames == 0 && audio_core::cancel_raised(cancel);
}

std::vector<TruePeakDetector> make_detectors(std::uint16_t channels, std::uint32_t sample_rate) {
  std::vector<TruePeakDetector> detectors;
  detectors.reserve(channels);
  for (std::uint16_t c = 0; c < channels; ++c) detectors.emplace_back(sample_rate);
  return detectors;
}

// Frames per screening chunk; divides the cancel-check stride.
constexpr std::uint64_t kChunkFrames = 16;
static_assert(kCancelCheckFrames % kChunkFrames == 0);

// Smallest power of two at or above n (n >= 1).
std::size_t power_of_two_at_least(std::uint64_t n) {
  return static_cast<std::size_t>(std::bit_ceil(n));
}

// A ring of values indexed by an ever-growing position, of which at least the last
// `capacity` are kept.
template <typename T>
class Ring {
 public:
  explicit Ring(std::uint64_t capacity)
      : values_(power_of_two_at_least(capacity)), mask_(values_.size() - 1) {}
  T& operator[](std::uint64_t position) {
    return values_[static_cast<std::size_t>(position) & mask_];
  }

 private:
  std::vector<T> values_;
  std::size_t mask_;
};

// Sliding maximum over chunk peaks, as a monotonic deque: chunk indices increase
// from front to back and peaks decrease, so the front holds the maximum. Holds at
// most `capacity` entries at once.
class ChunkMaximum {
 public:
  explicit ChunkMaximum(std::uint64_t capacity) : entries_(capacity) {}

  void push(std::uint64_t chunk, double peak) {
    while (back_ > front_ && entries_[back_ - 1].peak <= peak) --back_;
    entries_[back_++] = {chunk, peak};
  }

  // The largest peak of the chunks from `first` on, or 0 when there are none.
  double maximum_from(std::uint64_t first) {
    while (front_ < back_ && entries_[front_].chunk < first) ++front_;
    return front_ < back_ ? entries_[front_].peak : 0.0;
  }

 private:
  struct Entry {
    std::uint64_t chunk = 0;
    double peak = 0.0;
  };
  Ring<Entry> entries_;
  // Positions in the ring, ever growing: the entries are front_ .. back_ - 1.
  std::uint64_t front_ = 0;
  std::uint64_t back_ = 0;
};

// Frame-by-frame peaks of chunks, with their running maxima from the front and
// from the back. Worked out on demand by replaying a chunk's samples through
// detectors of its own, brought to the chunk's start first, and kept in a small
// cache so that a chunk cut by the end of some windows and later by the start of
// others is replayed once.
class ChunkDetails {
 public:
  struct Detail {
    std::uint64_t chunk = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t first = 0;
    double frame_peak[kChunkFrames] = {};
    double from_front[kChunkFrames] = {};
    double from_back[kChunkFrames] = {};

    // Largest frame peak from frame `from` to the chunk's end.
    double maximum_from(std::uint64_t from) const {
      return from_back[static_cast<std::size_t>(from - first)];
    }
    // Largest frame peak from the chunk's start to frame `to` - 1.
    double maximum_until(std::uint64_t to) const {
      return from_front[static_cast<std::size_t>(to - first - 1)];
    }
    // Largest frame peak of the frames `from` .. `to` - 1.
    double maximum_between(std::uint64_t from, std::uint64_t to) const {
      double peak = 0.0;
      for (std::uint64_t f = from; f < to; ++f) {
        peak = std::max(peak, frame_peak[static_cast<std::size_t>(f - first)]);
      }
      return peak;
    }
  };

  ChunkDetails(std::span<const float> samples, std::size_t channels, std::uint32_t sample_rate)
      : samples_(samples),
        channels_(channels),
        detectors_(make_detectors(static_cast<std::uint16_t>(channels), sample_rate)),
        history_(detectors_.front().history_length()),
        priming_(history_),
        cache_(kCachedChunks) {}

  // The detail of chunk `chunk`, frames `first` .. `end` - 1.
  const Detail& get(std::uint64_t chunk, std::uint64_t first, std::uint64_t end) {
    Detail& detail = cache_[static_cast<std::size_t>(chunk % kCachedChunks)];
    if (detail.chunk == chunk) return detail;
    if (!primed_ || next_frame_ != first) prime(first);
    const std::size_t count = static_cast<std::size_t>(end - first);
    for (std::size_t f = 0; f < count; ++f) {
      const float* frame = samples_.data() + (static_cast<std::size_t>(first) + f) * channels_;
      double peak = 0.0;
      for (std::size_t c = 0; c < channels_; ++c) {
        peak = std::max(peak, detectors_[c].push_sample(static_cast<double>(frame[c])));
      }
      detail.frame_peak[f] = peak;
      detail.from_front[f] = f == 0 ? peak : std::max(detail.from_front[f - 1], peak);
    }
    for (std::size_t f = count; f-- > 0;) {
      detail.from_back[f] = f + 1 == count
                                ? detail.frame_peak[f]
                                : std::max(detail.from_back[f + 1], detail.frame_peak[f]);
    }
    detail.chunk = chunk;
    detail.first = first;
    next_frame_ = end;
    primed_ = true;
    return detail;
  }

 private:
  static constexpr std::size_t kCachedChunks = 64;

  // A detector's estimates depend only on its last history_length() samples: feeding
  // the samples before `first` (zeros before the track's start) makes the detectors
  // give what detectors fed from frame 0 would give from `first` on.
  void prime(std::uint64_t first) {
    if (history_ == 0) return;
    const std::uint64_t available = std::min<std::uint64_t>(first, history_);
    const std::size_t zeros = history_ - static_cast<std::size_t>(available);
    for (std::size_t c = 0; c < channels_; ++c) {
      std::fill(priming_.begin(), priming_.begin() + static_cast<std::ptrdiff_t>(zeros), 0.0);
      for (std::size_t k = zeros; k < history_; ++k) {
        const std::uint64_t frame = first - history_ + k;
        priming_[k] =
            static_cast<double>(samples_[static_cast<std::size_t>(frame) * channels_ + c]);
      }
      detectors_[c].push_samples(priming_);
    }
  }

  std::span<const float> samples_;
  std::size_t channels_;
  std::vector<TruePeakDetector> detectors_;
  std::size_t history_;
  std::vector<double> priming_;
  std::vector<Detail> cache_;
  std::uint64_t next_frame_ = 0;
  bool primed_ = false;
};

// The largest frame peak of each look-ahead window, exact wherever it exceeds the
// ceiling. The needed gain ceiling / p only falls as the peak p grows (division
// rounds monotonically), so the smallest needed gain over a window is exactly the
// needed gain of the window's largest peak: the look-ahead minimum of the gains is
// kept as a sliding maximum of the peaks. The input is measured a chunk at a time; a chunk's
// frame-by-frame peaks are only worked out when the window cuts through it and its peak could
// decide the window's maximum.
class WindowPeak {
 public:
  WindowPeak(std::span<const float> samples, std::size_t channels, std::uint32_t sample_rate,
             std::uint64_t frames, std::uint64_t window, double ceiling)
      : samples_(samples),
        channels_(channels),
        frames_(frames),
        chunks_((frames + kChunkFrames - 1) / kChunkFrames),
        window_(window),
        ceiling_(ceiling),
        detectors_(make_detectors(static_cast<std::uint16_t>(channels), sample_rate)),
        block_(kChunkFrames),
        chunk_peaks_(ring_capacity()),
        full_chunks_(ring_capacity()),
        details_(samples, channels, sample_rate) {}

  std::uint64_t window_end(std::uint64_t i) const {
    return window_ >= frames_ - i ? frames_ : i + window_;
  }

  // Measures the input up to the end of frame i's window. False when the cancel
  // flag stopped it.
  bool measure_through(std::uint64_t end, const std::atomic<bool>* cancel) {
    const std::uint64_t needed = (end + kChunkFrames - 1) / kChunkFrames;
    for (; measured_ < needed; ++measured_) {
      const std::uint64_t first = measured_ * kChunkFrames;
      if (cancel_raised(cancel, first)) return false;
      const std::size_t count =
          static_cast<std::size_t>(std::min(first + kChunkFrames, frames_) - first);
      const float* base = samples_.data() + static_cast<std::size_t>(first) * channels_;
      double peak = 0.0;
      for (std::size_t c = 0; c < channels_; ++c) {
        for (std::size_t f = 0; f < count; ++f)
          block_[f] = static_cast<double>(base[f * channels_ + c]);
        peak = std::max(peak, detectors_[c].push_samples({block_.data(), count}));
      }
      chunk_peaks_[measured_] = peak;
    }
    return true;
  }

  // The window's largest frame peak when it exceeds the ceiling; otherwise a value at
  // or under the ceiling. The window of frame i must have been measured.
  double peak(std::uint64_t i) {
    const std::uint64_t end = window_end(i);
    // Chunks lying wholly inside the window: first_full .. full_end - 1.
    const std::uint64_t first_full = (i + kChunkFrames - 1) / kChunkFrames;
    const std::uint64_t full_end = end == frames_ ? chunks_ : end / kChunkFrames;
    for (; pushed_ < full_end; ++pushed_) full_chunks_.push(pushed_, chunk_peaks_[pushed_]);
    const double inner = first_full < full_end ? full_chunks_.maximum_from(first_full) : 0.0;

    // The parts of chunks the window cuts: [i, left_end) and [right_first, end).
    const std::uint64_t left_end = std::min(first_full * kChunkFrames, end);
    const std::uint64_t right_chunk = std::max(full_end, first_full);
    const std::uint64_t right_first = std::max(right_chunk * kChunkFrames, i);
    const bool has_left = i < left_end;
    const bool has_right = right_first < end;
    const std::uint64_t left_chunk = i / kChunkFrames;
    const double left_bound = has_left ? chunk_peaks_[left_chunk] : 0.0;
    const double right_bound = has_right ? chunk_peaks_[right_chunk] : 0.0;
    if (std::max({inner, left_bound, right_bound}) <= ceiling_) return inner;

    double peak = inner;
    if (has_left && left_bound > inner) {
      const auto& left = details_.get(left_chunk, left_chunk * kChunkFrames, chunk_end(left_chunk));
      peak = std::max(peak, left_end == chunk_end(left_chunk) ? left.maximum_from(i)
                                                              : left.maximum_between(i, left_end));
    }
    if (has_right && right_bound > inner) {
      const auto& right =
          details_.get(right_chunk, right_chunk * kChunkFrames, chunk_end(right_chunk));
      peak = std::max(peak, right.maximum_until(end));
    }
    return peak;
  }

 private:
  std::uint64_t chunk_end(std::uint64_t chunk) const {
    return std::min((chunk + 1) * kChunkFrames, frames_);
  }

  // Chunks whose peaks must be at hand: those from a window's first frame to its
  // last, and the one being measured.
  std::uint64_t ring_capacity() const {
    const std::uint64_t span = window_ / kChunkFrames + 3;
    return std::min(chunks_, span);
  }

  std::span<const float> samples_;
  std::size_t channels_;
  std::uint64_t frames_;
  std::uint64_t chunks_;
  std::uint64_t window_;
  double ceiling_;
  std::vector<TruePeakDetector> detectors_;
  std::vector<double> block_;
  Ring<double> chunk_peaks_;
  ChunkMaximum full_chunks_;
  std::uint64_t measured_ = 0;
  std::uint64_t pushed_ = 0;
  ChunkDetails details_;
};

// Measures the output as it is written, one fresh detector per channel; the
// frames are gathered per channel and measured a block at a time.
class OutputMeter {
 public:
  OutputMeter(std::uint16_t channels, std::uint32_t sample_rate)
      : detectors_(make_detectors(channels, sample_rate)),
        blocks_(channels, std::vector<double>(kMeasureBlockFrames)) {}

  void add_frame(const float* frame) {
    for (std::size_t c = 0; c < blocks_.size(); ++c) {
      blocks_[c][filled_] = static_cast<double>(frame[c]);
    }
    if (++filled_ == kMeasureBlockFrames) flush();
  }

  // The largest peak estimate of every frame added so far, and 0.
  double peak() {
    flush();
    return peak_;
  }

 private:
  void flush() {
    if (filled_ == 0) return;
    for (std::size_t c = 0; c < blocks_.size(); ++c) {
      peak_ = std::max(peak_, detectors_[c].push_samples({blocks_[c].data(), filled_}));
    }
    filled_ = 0;
  }

  std::vector<TruePeakDetector> detectors_;
  std::vector<std::vector<double>> blocks_;
  std::size_t filled_ = 0;
  double peak_ = 0.0;
};

// Turns the look-ahead minima into frame gains, hands the gained frames to the sink in
// order, a block at a time, and keeps the statistics.
class GainStage {
 public:
  GainStage(TruePeakLimiter& settings, std::span<const float> input, const LimitedSink& sink)
      : settings_(settings),
        input_(input),
        sink_(sink),
        channels_(settings.channels),
        release_(settings.release_coefficient),
        meter_(settings.channels, settings.sample_rate) {
    block_.reserve(kSinkBlockFrames * channels_);
  }

  void emit(std::uint64_t frame, double needed) {
    if (frame == 0) gain_ = needed;
    if (needed < gain_) {
      gain_ = needed;
    } else {
      gain_ = std::min(needed, gain_ * release_ + (1.0 - release_));
    }
    if (gain_ < kLimitedGainThreshold) {
      settings_.limited_frames += 1;
      // -20 log10(k) only grows for a smaller k; a gain more than a hair above the
      // smallest one seen cannot raise the maximum, so its logarithm is skipped.
      if (gain_ <= log_floor_) {
        settings_.max_gain_reduction_db =
            std::max(settings_.max_gain_reduction_db, -20.0 * std::log10(gain_));
        log_floor_ = std::min(log_floor_, gain_ * (1.0 + 1e-9));
      }
    }
    const auto gain = static_cast<float>(gain_);
    const std::size_t base = static_cast<std::size_t>(frame) * channels_;
    const std::size_t at = block_.size();
    for (std::size_t c = 0; c < channels_; ++c) block_.push_back(input_[base + c] * gain);
    meter_.add_frame(block_.data() + at);
    if (block_.size() == kSinkBlockFrames * channels_) flush();
  }

  // Hands the frames not yet handed over to the sink.
  void flush() {
    if (block_.empty()) return;
    sink_(block_);
    block_.clear();
  }

  double output_peak() { return meter_.peak(); }

 private:
  static constexpr std::size_t kSinkBlockFrames = 4096;

  TruePeakLimiter& settings_;
  std::span<const float> input_;
  const LimitedSink& sink_;
  std::vector<float> block_;
  std::size_t channels_;
  double release_;
  double gain_ = 1.0;
  double log_floor_ = 1.0;
  OutputMeter meter_;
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

Result<float> limit_frames(TruePeakLimiter& settings, std::span<const float> samples,
                           const LimitedSink& sink, const std::atomic<bool>* cancel) {
  if (auto error = check_settings(settings)) return tl::unexpected(std::move(*error));

  const std::size_t channels = settings.channels;
  const std::uint64_t frames = samples.size() / channels;
  settings.frames_processed += frames;
  if (frames == 0) return 1.0f;

  const double ceiling = settings.ceiling_linear;
  // The window of frame i covers frames i .. i + window - 1 (fewer near the end);
  // it always holds the frame itself.
  const std::uint64_t window = std::max<std::uint64_t>(settings.lookahead_frames, 1);

  WindowPeak window_peak(samples, channels, settings.sample_rate, frames, window, ceiling);
  GainStage stage(settings, samples, sink);
  for (std::uint64_t i = 0; i < frames; ++i) {
    if (cancel_raised(cancel, i) ||
        !window_peak.measure_through(window_peak.window_end(i), cancel)) {
      return tl::unexpected(ProcessorError::cancelled());
    }
    const double peak = window_peak.peak(i);
    stage.emit(i, peak > ceiling ? ceiling / peak : 1.0);
  }
  stage.flush();

  // Safety trim: a peak the look-ahead left above the ceiling scales the whole output.
  const double output_peak = stage.output_peak();
  return output_peak > ceiling ? static_cast<float>(ceiling / output_peak) : 1.0f;
}

Result<void> trim_limited_output(TruePeakLimiter& settings, std::span<float> output, float trim,
                                 const std::atomic<bool>* cancel) {
  if (trim == 1.0f) return {};
  const std::size_t channels = settings.channels;
  const std::uint64_t frames = channels == 0 ? 0 : output.size() / channels;
  for (std::uint64_t i = 0; i < frames; ++i) {
    if (cancel_raised(cancel, i)) return tl::unexpected(ProcessorError::cancelled());
    float* frame = output.data() + static_cast<std::size_t>(i) * channels;
    for (std::size_t c = 0; c < channels; ++c) frame[c] *= trim;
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

Result<std::vector<float>> apply_true_peak_limiter(TruePeakLimiter& settings,
                                                   std::span<const float> samples,
                                                   const std::atomic<bool>* cancel) {
  std::vector<float> output;
  auto limited = apply_true_peak_limiter(settings, samples, output, cancel);
  if (!limited) return tl::unexpected(std::move(limited.error()));
  return output;
}

}  // namespace corvantis::processor
