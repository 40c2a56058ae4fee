#include "limiter_kernels.hpp"

// The vector helpers of this file pass 64-byte vectors only between inlined functions inside
// it, so the compiler's calling-convention note about them does not apply. Each copy per
// instruction set only calls its kernel, which is inlined into it: a call that passes vectors
// from a function of one instruction set to one of another is an error for clang.
#if defined(__GNUC__)  // GCC and Clang
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include <cstdint>

namespace corvantis::processor::detail {
namespace {

typedef float Float16 __attribute__((vector_size(64)));
typedef float Float8 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));
typedef std::int64_t Mask8 __attribute__((vector_size(64)));
typedef std::int32_t Int8 __attribute__((vector_size(32)));
typedef std::int32_t Int16 __attribute__((vector_size(64)));

template <typename V>
[[gnu::always_inline]] inline V load(const void* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
[[gnu::always_inline]] inline void store(void* p, V v) {
  __builtin_memcpy(p, &v, sizeof v);
}

#if defined(__clang__)
#define CORVANTIS_SHUFFLE(a, b, type, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define CORVANTIS_SHUFFLE(a, b, type, ...) __builtin_shuffle(a, b, type{__VA_ARGS__})
#endif

// One copy per instruction set, picked by a resolver when the program is loaded. Under
// ThreadSanitizer the resolver would run before the sanitizer's runtime is ready, so that
// build keeps the default copy only. So does clang: for a function declared before, inside a
// namespace, clang 14 emits only the first copy (AVX-512) under the function's own name and no
// resolver, which stops the program with an illegal instruction on a processor without it.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define CORVANTIS_PER_INSTRUCTION_SET
#endif
#ifndef CORVANTIS_PER_INSTRUCTION_SET
#define CORVANTIS_PER_INSTRUCTION_SET __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

}  // namespace

// Magnitudes are compared as the integers of their bits: for doubles without a sign that order
// is the numbers' own, with every NaN above infinity, so the largest is a NaN exactly where a
// NaN is among them.
[[gnu::always_inline]] inline std::int64_t largest_magnitude_bits(Double8 x) {
  const Mask8 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX,
                           INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
  Mask8 v = reinterpret_cast<Mask8>(x) & magnitude;
  Mask8 s = CORVANTIS_SHUFFLE(v, v, Mask8, 4, 5, 6, 7, 0, 1, 2, 3);
  v = v < s ? s : v;
  s = CORVANTIS_SHUFFLE(v, v, Mask8, 2, 3, 0, 1, 6, 7, 4, 5);
  v = v < s ? s : v;
  s = CORVANTIS_SHUFFLE(v, v, Mask8, 1, 0, 3, 2, 5, 4, 7, 6);
  v = v < s ? s : v;
  return v[0];
}

[[gnu::always_inline]] inline void store_bits(double* out, std::int64_t bits) {
  __builtin_memcpy(out, &bits, sizeof bits);
}

namespace {
// The samples of `channel` in the group starting at frame i, those at or past `count` as 0.
[[gnu::always_inline]] inline Float8 channel_group(const float* frames, std::size_t channels,
                                                   std::size_t channel, std::size_t i,
                                                   std::size_t count) {
  if (i + 8 <= count) {
    if (channels == 1) return load<Float8>(frames + i);
    if (channels == 2) {
      const Float16 both = load<Float16>(frames + 2 * i);
      return channel == 0
                 ? Float8{both[0], both[2], both[4], both[6], both[8], both[10], both[12], both[14]}
                 : Float8{both[1], both[3],  both[5],  both[7],
                          both[9], both[11], both[13], both[15]};
    }
  }
  Float8 x = {};
  for (std::size_t j = 0; j < 8 && i + j < count; ++j) x[j] = frames[(i + j) * channels + channel];
  return x;
}

// The largest magnitude of a group of f32 samples, as f64. Compared as the integers of their
// bits as largest_magnitude_bits does: a NaN where the group holds one (f32 to f64 keeps a
// NaN a NaN, and the bits of every f64 NaN lie above infinity's).
[[gnu::always_inline]] inline double largest_magnitude(Float8 x) {
  const Int8 magnitude = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                          INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  Int8 v = reinterpret_cast<Int8>(x) & magnitude;
  Int8 s = CORVANTIS_SHUFFLE(v, v, Int8, 4, 5, 6, 7, 0, 1, 2, 3);
  v = v < s ? s : v;
  s = CORVANTIS_SHUFFLE(v, v, Int8, 2, 3, 0, 1, 6, 7, 4, 5);
  v = v < s ? s : v;
  s = CORVANTIS_SHUFFLE(v, v, Int8, 1, 0, 3, 2, 5, 4, 7, 6);
  v = v < s ? s : v;
  float largest;
  __builtin_memcpy(&largest, &v, sizeof largest);
  return static_cast<double>(largest);
}

[[gnu::always_inline]] inline void channel_group_magnitudes_kernel(const float* frames,
                                                                   std::size_t channels,
                                                                   std::size_t channel,
                                                                   std::size_t count,
                                                                   double* magnitudes) {
  for (std::size_t i = 0; i < count; i += 8) {
    magnitudes[i / 8] = largest_magnitude(channel_group(frames, channels, channel, i, count));
  }
}

// Eight groups of stereo frames side by side: each step halves the lanes of every group (a lane
// and the one half a group away, of the same channel, give their larger) and packs two groups
// into the room of one, until each group has one lane per channel.
[[gnu::always_inline]] inline Int16 larger(Int16 a, Int16 b) {
  return a < b ? b : a;
}

[[gnu::always_inline]] inline Int16 stereo_magnitudes_of_two(Int16 a, Int16 b) {
  return larger(
      CORVANTIS_SHUFFLE(a, b, Int16, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23),
      CORVANTIS_SHUFFLE(a, b, Int16, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31));
}

[[gnu::always_inline]] inline Int16 stereo_magnitudes_of_four(Int16 a, Int16 b) {
  return larger(
      CORVANTIS_SHUFFLE(a, b, Int16, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27),
      CORVANTIS_SHUFFLE(a, b, Int16, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31));
}

[[gnu::always_inline]] inline Int16 stereo_magnitudes_of_eight(Int16 a, Int16 b) {
  return larger(
      CORVANTIS_SHUFFLE(a, b, Int16, 0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25, 28, 29),
      CORVANTIS_SHUFFLE(a, b, Int16, 2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30, 31));
}

// The group magnitudes of both channels of stereo frames; with Split, also each channel's
// samples apart in `left_f32` and `right_f32` (zeros up to the end of the last group).
template <bool Split>
[[gnu::always_inline]] inline void stereo_group_magnitudes_kernel(const float* frames,
                                                                  std::size_t count, double* left,
                                                                  double* right, float* left_f32,
                                                                  float* right_f32) {
  const Int16 magnitude = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                           INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                           INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    Int16 v[8];
    for (std::size_t g = 0; g < 8; ++g) {
      const Float16 both = load<Float16>(frames + 2 * (i + 8 * g));
      if constexpr (Split) {
        const Float16 apart = CORVANTIS_SHUFFLE(both, both, Int16, 0, 2, 4, 6, 8, 10, 12, 14, 1, 3,
                                                5, 7, 9, 11, 13, 15);
        __builtin_memcpy(left_f32 + i + 8 * g, &apart, 8 * sizeof(float));
        __builtin_memcpy(right_f32 + i + 8 * g, reinterpret_cast<const float*>(&apart) + 8,
                         8 * sizeof(float));
      }
      v[g] = reinterpret_cast<Int16>(both) & magnitude;
    }
    const Int16 all =
        stereo_magnitudes_of_eight(stereo_magnitudes_of_four(stereo_magnitudes_of_two(v[0], v[1]),
                                                             stereo_magnitudes_of_two(v[2], v[3])),
                                   stereo_magnitudes_of_four(stereo_magnitudes_of_two(v[4], v[5]),
                                                             stereo_magnitudes_of_two(v[6], v[7])));
    const Int8 l = {all[0], all[2], all[4], all[6], all[8], all[10], all[12], all[14]};
    const Int8 r = {all[1], all[3], all[5], all[7], all[9], all[11], all[13], all[15]};
    store(left + i / 8, __builtin_convertvector(reinterpret_cast<Float8>(l), Double8));
    store(right + i / 8, __builtin_convertvector(reinterpret_cast<Float8>(r), Double8));
  }
  for (; i < count; i += 8) {
    const Float8 l = channel_group(frames, 2, 0, i, count);
    const Float8 r = channel_group(frames, 2, 1, i, count);
    if constexpr (Split) {
      store(left_f32 + i, l);
      store(right_f32 + i, r);
    }
    left[i / 8] = largest_magnitude(l);
    right[i / 8] = largest_magnitude(r);
  }
}

[[gnu::always_inline]] inline void deinterleave_channel_groups_kernel(
    const float* frames, std::size_t channels, std::size_t channel, std::size_t count,
    std::size_t first_group, std::size_t end_group, double* out) {
  for (std::size_t g = first_group; g < end_group; ++g) {
    const Float8 x = channel_group(frames, channels, channel, 8 * g, count);
    store(out + 8 * g, __builtin_convertvector(x, Double8));
  }
}
}  // namespace

CORVANTIS_PER_INSTRUCTION_SET void channel_group_magnitudes(const float* frames,
                                                            std::size_t channels,
                                                            std::size_t channel, std::size_t count,
                                                            double* magnitudes) {
  channel_group_magnitudes_kernel(frames, channels, channel, count, magnitudes);
}

CORVANTIS_PER_INSTRUCTION_SET void stereo_group_magnitudes(const float* frames, std::size_t count,
                                                           double* left, double* right) {
  stereo_group_magnitudes_kernel<false>(frames, count, left, right, nullptr, nullptr);
}

CORVANTIS_PER_INSTRUCTION_SET void split_stereo_with_magnitudes(const float* frames,
                                                                std::size_t count, float* left_f32,
                                                                float* right_f32, double* left,
                                                                double* right) {
  stereo_group_magnitudes_kernel<true>(frames, count, left, right, left_f32, right_f32);
}

CORVANTIS_PER_INSTRUCTION_SET void deinterleave_channel_groups(
    const float* frames, std::size_t channels, std::size_t channel, std::size_t count,
    std::size_t first_group, std::size_t end_group, double* out) {
  deinterleave_channel_groups_kernel(frames, channels, channel, count, first_group, end_group, out);
}

namespace {
[[gnu::always_inline]] inline void group_magnitudes_kernel(const double* x, std::size_t groups,
                                                           double* out) {
  for (std::size_t g = 0; g < groups; ++g) {
    store_bits(out + g, largest_magnitude_bits(load<Double8>(x + 8 * g)));
  }
}
}  // namespace

CORVANTIS_PER_INSTRUCTION_SET void group_magnitudes(const double* x, std::size_t groups,
                                                    double* out) {
  group_magnitudes_kernel(x, groups, out);
}

template <std::size_t Back>
[[gnu::always_inline]] inline void mark_loud(const double* magnitudes, std::size_t groups,
                                             std::size_t back, double gain_bound, double level,
                                             unsigned char* loud) {
  const std::size_t reach_back = Back == 0 ? back : Back;
  std::size_t g = 0;
  if (Back != 0) {
    // Eight groups side by side.
    for (; g + 8 <= groups; g += 8) {
      Mask8 reach = load<Mask8>(magnitudes + g);
      for (std::size_t k = 1; k <= Back; ++k) {
        const Mask8 bits = load<Mask8>(magnitudes + g + k);
        reach = reach < bits ? bits : reach;
      }
      const Mask8 quiet = reinterpret_cast<Double8>(reach) * gain_bound <= level;
      // Each lane is 0 (loud) or -1 (quiet). Added to 1 rather than compared with 0: GCC 12 at -O3
      // fails on the comparison in the AVX-512 copy (an internal error in its vector selects).
      for (std::size_t j = 0; j < 8; ++j) loud[g + j] = static_cast<unsigned char>(1 + quiet[j]);
    }
  }
  for (; g < groups; ++g) {
    std::int64_t reach;
    __builtin_memcpy(&reach, magnitudes + g, sizeof reach);
    for (std::size_t k = 1; k <= reach_back; ++k) {
      std::int64_t bits;
      __builtin_memcpy(&bits, magnitudes + g + k, sizeof bits);
      reach = reach < bits ? bits : reach;
    }
    double largest;
    __builtin_memcpy(&largest, &reach, sizeof largest);
    loud[g] = !(largest * gain_bound <= level);
  }
}

namespace {
[[gnu::always_inline]] inline void mark_loud_groups_kernel(const double* magnitudes,
                                                           std::size_t groups, std::size_t back,
                                                           double gain_bound, double level,
                                                           unsigned char* loud) {
  // The reaches of the usual detectors (4x and 2x oversampling) as constants, so that the loop
  // runs over groups side by side.
  if (back == 2) {
    mark_loud<2>(magnitudes, groups, back, gain_bound, level, loud);
  } else if (back == 3) {
    mark_loud<3>(magnitudes, groups, back, gain_bound, level, loud);
  } else {
    mark_loud<0>(magnitudes, groups, back, gain_bound, level, loud);
  }
}
}  // namespace

CORVANTIS_PER_INSTRUCTION_SET void mark_loud_groups(const double* magnitudes, std::size_t groups,
                                                    std::size_t back, double gain_bound,
                                                    double level, unsigned char* loud) {
  mark_loud_groups_kernel(magnitudes, groups, back, gain_bound, level, loud);
}

namespace {
[[gnu::always_inline]] inline void deinterleave_channel_f32_kernel(const float* frames,
                                                                   std::size_t channels,
                                                                   std::size_t channel,
                                                                   std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; i += 8) {
    store(out + i, channel_group(frames, channels, channel, i, count));
  }
}

// The magnitude of each lane as the integer of its bits: ordered as the magnitudes, with
// every NaN above infinity.
[[gnu::always_inline]] inline Int16 magnitude_bits(Float16 x) {
  const Int16 magnitude = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                           INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                           INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  return reinterpret_cast<Int16>(x) & magnitude;
}

[[gnu::always_inline]] inline Int16 larger_bits(Int16 a, Int16 b) {
  return a < b ? b : a;
}

// The largest f32 estimate (as the bits of its magnitude) of the samples of group g (lanes
// 0-7) and of group g + 1 (lanes 8-15) starting at s, each in lane 0 and lane 8.
template <std::size_t Phases, std::size_t Taps>
[[gnu::always_inline]] inline Int16 largest_estimates(const float* coefficients, std::size_t centre,
                                                      const float* s) {
  // |x| and phase 0 (x itself, centre samples back), then the other phases.
  Int16 estimate =
      larger_bits(magnitude_bits(load<Float16>(s)), magnitude_bits(load<Float16>(s - centre)));
  Float16 acc[Phases] = {};
#pragma GCC unroll 24
  for (std::size_t k = 0; k < Taps; ++k) {
    const Float16 x = load<Float16>(s - k);
#pragma GCC unroll 3
    for (std::size_t p = 0; p < Phases; ++p) acc[p] += coefficients[p * Taps + k] * x;
  }
#pragma GCC unroll 3
  for (std::size_t p = 0; p < Phases; ++p) estimate = larger_bits(estimate, magnitude_bits(acc[p]));
  Int16 s1 = CORVANTIS_SHUFFLE(estimate, estimate, Int16, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8,
                               9, 10, 11);
  estimate = larger_bits(estimate, s1);
  s1 = CORVANTIS_SHUFFLE(estimate, estimate, Int16, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15,
                         12, 13);
  estimate = larger_bits(estimate, s1);
  s1 = CORVANTIS_SHUFFLE(estimate, estimate, Int16, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12,
                         15, 14);
  return larger_bits(estimate, s1);
}

// The largest of magnitudes[g .. g + back] as f32 (a NaN where one is a NaN): the largest
// magnitude the estimates of run group g read.
[[gnu::always_inline]] inline float reach_of(const double* magnitudes, std::size_t g,
                                             std::size_t back) {
  std::int64_t reach;
  __builtin_memcpy(&reach, magnitudes + g, sizeof reach);
  for (std::size_t k = 1; k <= back; ++k) {
    std::int64_t bits;
    __builtin_memcpy(&bits, magnitudes + g + k, sizeof bits);
    reach = reach < bits ? bits : reach;
  }
  double largest;
  __builtin_memcpy(&largest, &reach, sizeof largest);
  // The magnitudes are those of f32 samples: exact in f32.
  return static_cast<float>(largest);
}

// A group stays loud unless its largest estimate plus the allowance for the largest magnitude
// it reads is at or under the level (a NaN keeps it loud).
[[gnu::always_inline]] inline bool stays_loud(std::int32_t estimate_bits, float reach,
                                              float allowance, float level) {
  float estimate;
  __builtin_memcpy(&estimate, &estimate_bits, sizeof estimate);
  return !(estimate + allowance * reach <= level);
}

template <std::size_t Phases, std::size_t Taps>
[[gnu::always_inline]] inline void keep_hot_groups(const float* coefficients, std::size_t centre,
                                                   const float* x, const double* magnitudes,
                                                   std::size_t back, std::size_t groups,
                                                   float allowance, float level,
                                                   unsigned char* loud) {
  std::size_t g = 0;
  while (g < groups) {
    if (loud[g] == 0) {
      ++g;
      continue;
    }
    const Int16 largest = largest_estimates<Phases, Taps>(coefficients, centre, x + 8 * g);
    loud[g] = stays_loud(largest[0], reach_of(magnitudes, g, back), allowance, level);
    if (g + 1 < groups && loud[g + 1] != 0) {
      loud[g + 1] = stays_loud(largest[8], reach_of(magnitudes, g + 1, back), allowance, level);
    }
    g += 2;
  }
}
}  // namespace

CORVANTIS_PER_INSTRUCTION_SET void deinterleave_channel_f32(const float* frames,
                                                            std::size_t channels,
                                                            std::size_t channel, std::size_t count,
                                                            float* out) {
  deinterleave_channel_f32_kernel(frames, channels, channel, count, out);
}

CORVANTIS_PER_INSTRUCTION_SET void keep_hot_groups_4x(const float* coefficients, std::size_t centre,
                                                      const float* x, const double* magnitudes,
                                                      std::size_t back, std::size_t groups,
                                                      float allowance, float level,
                                                      unsigned char* loud) {
  keep_hot_groups<3, 12>(coefficients, centre, x, magnitudes, back, groups, allowance, level, loud);
}

CORVANTIS_PER_INSTRUCTION_SET void keep_hot_groups_2x(const float* coefficients, std::size_t centre,
                                                      const float* x, const double* magnitudes,
                                                      std::size_t back, std::size_t groups,
                                                      float allowance, float level,
                                                      unsigned char* loud) {
  keep_hot_groups<1, 24>(coefficients, centre, x, magnitudes, back, groups, allowance, level, loud);
}

// The loops below are written on vectors: the compiler's own vectoriser leaves a loop of
// unknown length as it is at this optimisation level.
namespace {
[[gnu::always_inline]] inline bool any_above_kernel(const double* p, std::size_t n, double level) {
  Mask8 above = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) above |= load<Double8>(p + i) > level;
  bool any = false;
  for (std::size_t j = 0; j < 8; ++j) any |= above[j] != 0;
  for (; i < n; ++i) any |= p[i] > level;
  return any;
}
}  // namespace

CORVANTIS_PER_INSTRUCTION_SET bool any_above(const double* p, std::size_t n, double level) {
  return any_above_kernel(p, n, level);
}

namespace {
[[gnu::always_inline]] inline void apply_frame_gains_kernel(const float* in, const float* gains,
                                                            std::size_t channels, std::size_t count,
                                                            float* out) {
  std::size_t i = 0;
  if (channels == 1) {
    for (; i + 8 <= count; i += 8) store(out + i, load<Float8>(in + i) * load<Float8>(gains + i));
  } else if (channels == 2) {
    for (; i + 8 <= count; i += 8) {
      const Float8 g = load<Float8>(gains + i);
      const Float16 twice = {g[0], g[0], g[1], g[1], g[2], g[2], g[3], g[3],
                             g[4], g[4], g[5], g[5], g[6], g[6], g[7], g[7]};
      store(out + 2 * i, load<Float16>(in + 2 * i) * twice);
    }
  }
  for (; i < count; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      out[i * channels + c] = in[i * channels + c] * gains[i];
    }
  }
}
}  // namespace

CORVANTIS_PER_INSTRUCTION_SET void apply_frame_gains(const float* in, const float* gains,
                                                     std::size_t channels, std::size_t count,
                                                     float* out) {
  apply_frame_gains_kernel(in, gains, channels, count, out);
}

namespace {
[[gnu::always_inline]] inline void scale_samples_kernel(float* x, std::size_t n, float factor) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) store(x + i, load<Float16>(x + i) * factor);
  for (; i < n; ++i) x[i] *= factor;
}
}  // namespace

CORVANTIS_PER_INSTRUCTION_SET void scale_samples(float* x, std::size_t n, float factor) {
  scale_samples_kernel(x, n, factor);
}

}  // namespace corvantis::processor::detail
