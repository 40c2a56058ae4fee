#pragma once

// The true-peak detector of one channel.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvantis::analyzer {

// True-peak estimator of one channel: a windowed-sinc polyphase interpolator
// (4x up to 48 kHz, 2x up to 96 kHz, none above) with a running maximum.
class TruePeakDetector {
 public:
  // One output phase of the interpolator: coefficients and history offsets of
  // equal length, in tap order.
  struct Phase {
    std::vector<double> coefficients;
    std::vector<std::size_t> offsets;
  };

  explicit TruePeakDetector(std::uint32_t sample_rate);

  // Feeds one sample and returns its peak estimate (linear): the largest of |x|
  // and every phase's interpolated magnitude at this step.
  double push_sample(double x);

  // Feeds consecutive samples; the same as push_sample on each in turn. Returns
  // the largest estimate of the run (0 for an empty run).
  double push_samples(std::span<const double> samples);

  // Bulk feeding for callers that lay out the samples themselves, in three
  // steps that together do what push_samples does:
  // 1. write_history fills lead() slots with the most recent samples, oldest
  //    first; the run's samples follow them directly in the caller's buffer;
  // 2. estimate_max returns the largest estimate of the n samples starting at
  //    src, reading lead() samples before src and whole groups of kGroupSize
  //    (the samples up to the next multiple of kGroupSize must be readable);
  // 3. absorb records the run (its samples and its largest estimate).
  static constexpr std::size_t kGroupSize = 8;
  std::size_t lead() const;
  void write_history(double* out) const;
  double estimate_max(const double* src, std::size_t n) const;
  void absorb(std::span<const double> run, double run_max);
  // Like estimate_max, but frame by frame: peaks[i] = std::max(peaks[i], estimate of the
  // sample src[i]) for the whole groups covering src[0 .. n) (peaks must hold them; the
  // entries past n take the estimates of whatever src holds there).
  void raise_estimates(const double* src, std::size_t n, double* peaks) const;

  // A factor that no estimate exceeds relative to the largest magnitude of the
  // samples it reads (at least 1; the largest sum of |coefficients| of a
  // phase, with room for rounding).
  double gain_bound() const { return gain_bound_; }

  // Largest estimate seen so far (0 before the first sample).
  double running_max() const { return running_max_; }

  std::uint32_t factor() const { return factor_; }
  std::size_t history_length() const { return history_length_; }
  const std::vector<Phase>& phases() const { return phases_; }

 private:
  std::vector<Phase> phases_;
  std::vector<double> history_;
  std::uint32_t factor_ = 1;
  std::size_t history_length_ = 0;
  std::size_t position_ = 0;
  double running_max_ = 0.0;

  // Scratch of push_samples: the last L - 1 samples followed by the run.
  std::vector<double> linear_;
  // The phases other than phase 0, flattened, when phase 0 is the single tap
  // 1.0 at centre_offset_ and the others have consecutive offsets from 0.
  std::vector<double> flat_coefficients_;
  std::size_t centre_offset_ = 0;
  double gain_bound_ = 1.0;
};

}  // namespace corvantis::analyzer
