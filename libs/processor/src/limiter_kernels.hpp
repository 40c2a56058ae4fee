#pragma once

// The limiter's loops over whole steps of samples, one copy per instruction set: the layout
// of a channel's samples for its detector, the magnitudes that screen them, and the gains
// applied to the output. Every copy computes the same values; only the speed differs.

#include <cstddef>

namespace corvantis::processor::detail {

// Samples per group of the screening (the detector's group size).
inline constexpr std::size_t kKernelGroup = 8;

// out[i] = frames[i * channels + channel] as f64 for i < count, out[count .. next multiple of
// 8) = 0, and magnitudes[g] = the group magnitude (as group_magnitudes gives it) of
// out[8g .. 8g + 8) for each of those groups.
void deinterleave_channel_grouped(const float* frames, std::size_t channels, std::size_t channel,
                                  std::size_t count, double* out, double* magnitudes);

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
