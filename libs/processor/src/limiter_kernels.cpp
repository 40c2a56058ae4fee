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
// build keeps the default copy only.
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
[[gnu::always_inline]] inline void deinterleave_channel_grouped_kernel(
    const float* frames, std::size_t channels, std::size_t channel, std::size_t count, double* out,
    double* magnitudes) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    Double8 x;
    if (channels == 1) {
      x = __builtin_convertvector(load<Float8>(frames + i), Double8);
    } else if (channels == 2) {
      const Float16 both = load<Float16>(frames + 2 * i);
      const Float8 one =
          channel == 0
              ? Float8{both[0], both[2], both[4], both[6], both[8], both[10], both[12], both[14]}
              : Float8{both[1], both[3], both[5], both[7], both[9], both[11], both[13], both[15]};
      x = __builtin_convertvector(one, Double8);
    } else {
      for (std::size_t j = 0; j < 8; ++j) {
        x[j] = static_cast<double>(frames[(i + j) * channels + channel]);
      }
    }
    store(out + i, x);
    store_bits(magnitudes + i / 8, largest_magnitude_bits(x));
  }
  if (i < count) {
    Double8 x = {};
    for (std::size_t j = 0; i + j < count; ++j) {
      x[j] = static_cast<double>(frames[(i + j) * channels + channel]);
    }
    store(out + i, x);
    store_bits(magnitudes + i / 8, largest_magnitude_bits(x));
  }
}
}  // namespace

CORVANTIS_PER_INSTRUCTION_SET void deinterleave_channel_grouped(const float* frames,
                                                                std::size_t channels,
                                                                std::size_t channel,
                                                                std::size_t count, double* out,
                                                                double* magnitudes) {
  deinterleave_channel_grouped_kernel(frames, channels, channel, count, out, magnitudes);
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
      for (std::size_t j = 0; j < 8; ++j) loud[g + j] = quiet[j] == 0;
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
