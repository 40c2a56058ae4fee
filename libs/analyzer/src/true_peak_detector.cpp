#include "corvantis/analyzer/true_peak_detector.hpp"

// The vector helpers of this file pass 32-byte vectors only between inlined
// functions inside it, so the compiler's calling-convention note about them
// does not apply.
#if defined(__GNUC__)  // GCC and Clang
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvantis::analyzer {

namespace {

constexpr int kTapCount = 49;
constexpr int kCentreTap = 24;
constexpr double kTapFloor = 1e-6;

std::uint32_t oversampling_factor(std::uint32_t sample_rate) {
  if (sample_rate <= 48000) return 4;
  if (sample_rate <= 96000) return 2;
  return 1;
}

constexpr std::size_t kLanes = TruePeakDetector::kGroupSize;

// acc[j] = sum over taps, in tap order, of c_k * src[j - o_k], for kLanes
// consecutive outputs; each lane's sum keeps the tap order of push_sample.
inline void phase_batch(const TruePeakDetector::Phase& phase, const double* src, double* v) {
  double acc[kLanes] = {};
  const std::size_t taps = phase.coefficients.size();
  const double* coefficients = phase.coefficients.data();
  const std::size_t* offsets = phase.offsets.data();
  for (std::size_t k = 0; k < taps; ++k) {
    const double c = coefficients[k];
    const double* s = src - offsets[k];
    for (std::size_t j = 0; j < kLanes; ++j) acc[j] += c * s[j];
  }
  for (std::size_t j = 0; j < kLanes; ++j) v[j] = std::max(v[j], std::fabs(acc[j]));
}

// Eight doubles handled as one value; the compiler maps it onto whatever
// vector registers the target has. Every lane runs the same scalar operations
// in the same order, so results do not depend on the vector width.
typedef double Vec8 __attribute__((vector_size(64)));
typedef std::int64_t Mask8 __attribute__((vector_size(64)));

[[gnu::always_inline]] inline Vec8 load8(const double* p) {
  Vec8 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline Vec8 abs8(Vec8 v) {
  const Mask8 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX,
                           INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
  return reinterpret_cast<Vec8>(reinterpret_cast<Mask8>(v) & magnitude);
}

// std::max(a, b) lane by lane: b where a < b, else a.
[[gnu::always_inline]] inline Vec8 max8(Vec8 a, Vec8 b) {
  return a < b ? b : a;
}

#if defined(__clang__)
#define shuffle8(v, ...) __builtin_shufflevector(v, v, __VA_ARGS__)
#else
#define shuffle8(v, ...) __builtin_shuffle(v, Mask8{__VA_ARGS__})
#endif

[[gnu::always_inline]] inline void store8(double* p, Vec8 v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// The usual interpolator layout: phase 0 is the single tap 1.0 at
// `centre_offset`, and each of the Phases other phases has Taps taps at
// offsets 0 .. Taps - 1, stored phase after phase in `coefficients`.
// The estimates of the 8 samples starting at s, each as push_sample gives it.
template <std::size_t Phases, std::size_t Taps>
[[gnu::always_inline]] inline Vec8 regular_estimates(const double* coefficients,
                                                     std::size_t centre_offset, const double* s) {
  // |x|, then phase 0: 0 + 1.0 * x is x itself.
  Vec8 v = max8(abs8(load8(s)), abs8(load8(s - centre_offset)));
  Vec8 acc[Phases] = {};
#pragma GCC unroll 24
  for (std::size_t k = 0; k < Taps; ++k) {
    const Vec8 x = load8(s - k);
#pragma GCC unroll 3
    for (std::size_t p = 0; p < Phases; ++p) acc[p] += coefficients[p * Taps + k] * x;
  }
#pragma GCC unroll 3
  for (std::size_t p = 0; p < Phases; ++p) v = max8(v, abs8(acc[p]));
  return v;
}

// Returns the largest estimate of the samples src[0 .. n); reads whole groups
// of 8, so src[n .. next multiple of 8) must be readable.
template <std::size_t Phases, std::size_t Taps>
[[gnu::always_inline]] inline double regular_peaks(const double* coefficients,
                                                   std::size_t centre_offset, const double* src,
                                                   std::size_t n) {
  Vec8 largest = {};
  for (std::size_t i = 0; i < n; i += 8) {
    Vec8 v = regular_estimates<Phases, Taps>(coefficients, centre_offset, src + i);
    if (n - i < 8) {
      // Lanes past the end hold no sample of the run.
      const Mask8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
      const auto valid = static_cast<std::int64_t>(n - i);
      const Vec8 zero = {};
      v = lane < valid ? v : zero;
    }
    largest = max8(largest, v);
  }
  // Fold the lanes in registers (the largest value does not depend on the
  // order of comparison).
  largest = max8(largest, shuffle8(largest, 4, 5, 6, 7, 0, 1, 2, 3));
  largest = max8(largest, shuffle8(largest, 2, 3, 0, 1, 6, 7, 4, 5));
  largest = max8(largest, shuffle8(largest, 1, 0, 3, 2, 5, 4, 7, 6));
  return std::max(0.0, largest[0]);
}

// peaks[i] = std::max(peaks[i], estimate of src[i]) for whole groups of 8
// covering src[0 .. n).
template <std::size_t Phases, std::size_t Taps>
[[gnu::always_inline]] inline void regular_raise(const double* coefficients,
                                                 std::size_t centre_offset, const double* src,
                                                 std::size_t n, double* peaks) {
  for (std::size_t i = 0; i < n; i += 8) {
    const Vec8 v = regular_estimates<Phases, Taps>(coefficients, centre_offset, src + i);
    store8(peaks + i, max8(load8(peaks + i), v));
  }
}

// One copy per instruction set, picked by a resolver when the program is loaded. Under
// ThreadSanitizer the resolver would run before the sanitizer's runtime is ready, so that
// build keeps the default copy only (the results are the same: only the speed differs).
#if defined(__SANITIZE_THREAD__)
#define CORVANTIS_PER_INSTRUCTION_SET
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANTIS_PER_INSTRUCTION_SET
#endif
#endif
#ifndef CORVANTIS_PER_INSTRUCTION_SET
#define CORVANTIS_PER_INSTRUCTION_SET __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

CORVANTIS_PER_INSTRUCTION_SET double regular_peaks_4x(const double* coefficients,
                                                      std::size_t centre_offset, const double* src,
                                                      std::size_t n) {
  return regular_peaks<3, 12>(coefficients, centre_offset, src, n);
}

CORVANTIS_PER_INSTRUCTION_SET double regular_peaks_2x(const double* coefficients,
                                                      std::size_t centre_offset, const double* src,
                                                      std::size_t n) {
  return regular_peaks<1, 24>(coefficients, centre_offset, src, n);
}

CORVANTIS_PER_INSTRUCTION_SET void regular_raise_4x(const double* coefficients,
                                                    std::size_t centre_offset, const double* src,
                                                    std::size_t n, double* peaks) {
  regular_raise<3, 12>(coefficients, centre_offset, src, n, peaks);
}

CORVANTIS_PER_INSTRUCTION_SET void regular_raise_2x(const double* coefficients,
                                                    std::size_t centre_offset, const double* src,
                                                    std::size_t n, double* peaks) {
  regular_raise<1, 24>(coefficients, centre_offset, src, n, peaks);
}

}  // namespace

TruePeakDetector::TruePeakDetector(std::uint32_t sample_rate)
    : factor_(oversampling_factor(sample_rate)) {
  if (factor_ == 1) return;
  const double f = static_cast<double>(factor_);
  phases_.resize(factor_);
  for (int i = 0; i < kTapCount; ++i) {
    const double d = static_cast<double>(i - kCentreTap);
    double s = 1.0;
    if (std::fabs(d) > 1e-6) {
      const double u = d * std::numbers::pi / f;
      s = std::sin(u) / u;
    }
    const double w = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 48.0));
    const double h = w * s;
    if (std::fabs(h) > kTapFloor) {
      Phase& phase = phases_[static_cast<std::size_t>(i) % factor_];
      phase.coefficients.push_back(h);
      phase.offsets.push_back(static_cast<std::size_t>(i) / factor_);
    }
  }
  history_length_ = (kTapCount + factor_ - 1) / factor_;
  history_.assign(history_length_, 0.0);

  // |sum of c_k x_k| <= sum |c_k| * max |x_k|, and rounding adds at most a few
  // parts in 1e15 with 24 taps; 1e-6 of headroom covers it many times over.
  double largest_gain = 1.0;
  for (const Phase& phase : phases_) {
    double gain = 0.0;
    for (double c : phase.coefficients) gain += std::fabs(c);
    largest_gain = std::max(largest_gain, gain);
  }
  gain_bound_ = largest_gain * (1.0 + 1e-6);

  // Flatten the layout for the vector kernels when it has the expected shape.
  const std::size_t taps = factor_ == 4 ? 12 : factor_ == 2 ? 24 : 0;
  bool regular = taps != 0 && phases_[0].coefficients.size() == 1 &&
                 phases_[0].coefficients[0] == 1.0 && phases_[0].offsets[0] < history_length_;
  for (std::size_t p = 1; regular && p < phases_.size(); ++p) {
    regular = phases_[p].coefficients.size() == taps;
    for (std::size_t k = 0; regular && k < taps; ++k) regular = phases_[p].offsets[k] == k;
  }
  if (regular) {
    centre_offset_ = phases_[0].offsets[0];
    for (std::size_t p = 1; p < phases_.size(); ++p) {
      flat_coefficients_.insert(flat_coefficients_.end(), phases_[p].coefficients.begin(),
                                phases_[p].coefficients.end());
    }
  }
}

double TruePeakDetector::push_sample(double x) {
  double v = std::fabs(x);
  if (factor_ > 1 && history_length_ > 0) {
    const std::size_t length = history_length_;
    history_[position_] = x;
    for (const Phase& phase : phases_) {
      double y = 0.0;
      for (std::size_t k = 0; k < phase.coefficients.size(); ++k) {
        y += phase.coefficients[k] * history_[(position_ + length - phase.offsets[k]) % length];
      }
      v = std::max(v, std::fabs(y));
    }
    position_ = (position_ + 1) % length;
  }
  running_max_ = std::max(running_max_, v);
  return v;
}

std::size_t TruePeakDetector::lead() const {
  return factor_ > 1 && history_length_ > 0 ? history_length_ - 1 : 0;
}

void TruePeakDetector::write_history(double* out) const {
  const std::size_t length = history_length_;
  const std::size_t count = lead();
  for (std::size_t k = 0; k < count; ++k) {
    // k = 0 is the oldest kept sample, count - 1 the most recent one.
    out[k] = history_[(position_ + length - count + k) % length];
  }
}

double TruePeakDetector::estimate_max(const double* src, std::size_t n) const {
  if (lead() == 0) {
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(src[i]));
    return largest;
  }
  if (!flat_coefficients_.empty() && factor_ == 4) {
    return regular_peaks_4x(flat_coefficients_.data(), centre_offset_, src, n);
  }
  if (!flat_coefficients_.empty() && factor_ == 2) {
    return regular_peaks_2x(flat_coefficients_.data(), centre_offset_, src, n);
  }
  double largest = 0.0;
  for (std::size_t i = 0; i < n; i += kLanes) {
    double v[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j) v[j] = std::fabs(src[i + j]);
    for (const Phase& phase : phases_) phase_batch(phase, src + i, v);
    for (std::size_t j = 0; j < kLanes && i + j < n; ++j) largest = std::max(largest, v[j]);
  }
  return largest;
}

void TruePeakDetector::raise_estimates(const double* src, std::size_t n, double* peaks) const {
  if (lead() == 0) {
    for (std::size_t i = 0; i < n; ++i) peaks[i] = std::max(peaks[i], std::fabs(src[i]));
    return;
  }
  if (!flat_coefficients_.empty() && factor_ == 4) {
    regular_raise_4x(flat_coefficients_.data(), centre_offset_, src, n, peaks);
    return;
  }
  if (!flat_coefficients_.empty() && factor_ == 2) {
    regular_raise_2x(flat_coefficients_.data(), centre_offset_, src, n, peaks);
    return;
  }
  for (std::size_t i = 0; i < n; i += kLanes) {
    double v[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j) v[j] = std::fabs(src[i + j]);
    for (const Phase& phase : phases_) phase_batch(phase, src + i, v);
    for (std::size_t j = 0; j < kLanes; ++j) peaks[i + j] = std::max(peaks[i + j], v[j]);
  }
}

void TruePeakDetector::absorb(std::span<const double> run, double run_max) {
  const std::size_t n = run.size();
  if (lead() > 0) {
    // Leave the ring as push_sample would: the last `length` samples in their
    // slots and the position advanced by n.
    const std::size_t length = history_length_;
    const std::size_t kept = std::min(n, length);
    for (std::size_t k = n - kept; k < n; ++k) history_[(position_ + k) % length] = run[k];
    position_ = (position_ + n) % length;
  }
  running_max_ = std::max(running_max_, run_max);
}

double TruePeakDetector::push_samples(std::span<const double> samples) {
  const std::size_t n = samples.size();
  if (n == 0) return 0.0;
  // The history in time order followed by the run, padded to whole groups.
  const std::size_t before = lead();
  const std::size_t padded = (n + kGroupSize - 1) / kGroupSize * kGroupSize;
  linear_.resize(before + padded);
  write_history(linear_.data());
  std::copy(samples.begin(), samples.end(), linear_.begin() + static_cast<std::ptrdiff_t>(before));
  std::fill(linear_.begin() + static_cast<std::ptrdiff_t>(before + n), linear_.end(), 0.0);

  const double run_max = estimate_max(linear_.data() + before, n);
  absorb(samples, run_max);
  return run_max;
}

}  // namespace corvantis::analyzer
