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

// True when one of p[0 .. n) is above `level`.
bool any_above(const double* p, std::size_t n, double level);

// out[i * channels + c] = in[i * channels + c] * gains[i] (in f32), for i < count.
void apply_frame_gains(const float* in, const float* gains, std::size_t channels, std::size_t count,
                       float* out);

// x[i] *= factor (in f32), for i < n.
void scale_samples(float* x, std::size_t n, float factor);

}  // namespace corvantis::processor::detail
