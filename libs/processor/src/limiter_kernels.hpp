#pragma once

// The limiter's loops over whole steps of samples, one copy per instruction set: the layout
// of a channel's samples for its detector, the magnitudes that screen them, and the gains
// applied to the output. Every copy computes the same values; only the speed differs.

#include <cstddef>

namespace corvantis::processor::detail {

// Samples per group of the screening (the detector's group size).
inline constexpr std::size_t kKernelGroup = 8;

// magnitudes[g] = the group magnitude (as group_magnitudes gives it) of the samples
// frames[i * channels + channel] as f64 for 8g <= i < min(8g + 8, count), the missing ones of
// the last group counting as 0, for each group up to the one holding the sample count - 1.
void channel_group_magnitudes(const float* frames, std::size_t channels, std::size_t channel,
                              std::size_t count, double* magnitudes);

// channel_group_magnitudes of both channels of stereo frames at once, into `left` and `right`.
void stereo_group_magnitudes(const float* frames, std::size_t count, double* left, double* right);

// stereo_group_magnitudes, and deinterleave_channel_f32 of each channel into `left_f32` and
// `right_f32`, in one pass.
void split_stereo_with_magnitudes(const float* frames, std::size_t count, float* left_f32,
                                  float* right_f32, double* left, double* right);

// out[i] = frames[i * channels + channel] as f64 for 8 * first_group <= i < min(8 * end_group,
// count), and out[count .. 8 * end_group) = 0 where end_group reaches past count.
void deinterleave_channel_groups(const float* frames, std::size_t channels, std::size_t channel,
                                 std::size_t count, std::size_t first_group, std::size_t end_group,
                                 double* out);

// out[g] = the largest magnitude of x[8g .. 8g + 8), for g < groups; NaN where the group
// holds a NaN (a caller treats NaN as loud).
void group_magnitudes(const double* x, std::size_t groups, double* out);

// loud[g] = 1 unless the largest of magnitudes[g .. g + back] (group magnitudes, NaN counting
// as the largest) times `gain_bound` is at or under `level`, else 0; for g < groups.
void mark_loud_groups(const double* magnitudes, std::size_t groups, std::size_t back,
                      double gain_bound, double level, unsigned char* loud);

// out[i] = frames[i * channels + channel] for i < count, and out[count .. next multiple of 8)
// = 0.
void deinterleave_channel_f32(const float* frames, std::size_t channels, std::size_t channel,
                              std::size_t count, float* out);

// A second screening of the groups mark_loud_groups left loud (with the same magnitudes and
// back), on estimates worked out in f32 for the usual interpolator layouts: phase 0 the single
// tap 1.0 at `centre`, then the other phases' taps at offsets 0 .. taps - 1, phase after phase
// in `coefficients` (3 phases of 12 taps for 4x oversampling, 1 of 24 for 2x). For each
// g < groups with loud[g] set, clears it when the largest f32 estimate e of the samples
// x[8g .. 8g + 8), plus `allowance` times the largest magnitude m they read, is at or under
// `level`. The f32 estimate parts from the f64 one by at most a few parts in 1e7 of the phase's
// sum of |coefficients| times m, so with an allowance ten times that the f64 estimates of a
// cleared group are at or under the level (a NaN keeps a group loud). Reads x from 24 samples
// before the first group up to 8 samples after the last.
// The allowance of keep_hot_groups for phases of `taps` taps whose sums of |coefficients| are
// at most `gain_bound`: rounding each coefficient to f32 moves an estimate by at most 2^-24 of
// the sum of |coefficient x sample| over its taps, and the f32 products and sums by at most
// about taps parts in 2^24 of it; that sum is at most gain_bound times the largest magnitude
// read. Ten times (taps + 2) parts in 2^24 of gain_bound leaves room for the f32 rounding of
// the test itself.
inline float screening_allowance(std::size_t taps, double gain_bound) {
  return static_cast<float>(10.0 * static_cast<double>(taps + 2) * 0x1p-24 * gain_bound);
}

void keep_hot_groups_4x(const float* coefficients, std::size_t centre, const float* x,
                        const double* magnitudes, std::size_t back, std::size_t groups,
                        float allowance, float level, unsigned char* loud);
void keep_hot_groups_2x(const float* coefficients, std::size_t centre, const float* x,
                        const double* magnitudes, std::size_t back, std::size_t groups,
                        float allowance, float level, unsigned char* loud);

// True when one of p[0 .. n) is above `level`.
bool any_above(const double* p, std::size_t n, double level);

// out[i * channels + c] = in[i * channels + c] * gains[i] (in f32), for i < count.
void apply_frame_gains(const float* in, const float* gains, std::size_t channels, std::size_t count,
                       float* out);

// x[i] *= factor (in f32), for i < n.
void scale_samples(float* x, std::size_t n, float factor);

}  // namespace corvantis::processor::detail
