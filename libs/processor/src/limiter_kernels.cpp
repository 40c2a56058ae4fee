#include "limiter_kernels.hpp"

// The vector helpers of this file pass 64-byte vectors only between inlined functions inside
// it, so the compiler's calling-convention note about them does not apply.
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

CORVANTIS_PER_INSTRUCTION_SET void deinterleave_channel(const float* frames, std::size_t channels,
                                                        std::size_t channel, std::size_t count,
                                                        double* out) {
  std::size_t i = 0;
  if (channels == 1) {
    for (; i + 8 <= count; i += 8) {
      store(out + i, __builtin_convertvector(load<Float8>(frames + i), Double8));
    }
  } else if (channels == 2) {
    for (; i + 8 <= count; i += 8) {
      const Float16 both = load<Float16>(frames + 2 * i);
      const Float8 one =
          channel == 0
              ? Float8{both[0], both[2], both[4], both[6], both[8], both[10], both[12], both[14]}
              : Float8{both[1], both[3], both[5], both[7], both[9], both[11], both[13], both[15]};
      store(out + i, __builtin_convertvector(one, Double8));
    }
  }
  for (; i < count; ++i) out[i] = static_cast<double>(frames[i * channels + channel]);
}

CORVANTIS_PER_INSTRUCTION_SET void group_magnitudes(const double* x, std::size_t groups,
                                                    double* out) {
  // Magnitudes compared as the integers of their bits: for doubles without a sign that order
  // is the numbers' own, with every NaN above infinity, so the largest is a NaN exactly where
  // the group holds one.
  const Mask8 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX,
                           INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
  for (std::size_t g = 0; g < groups; ++g) {
    Mask8 v = load<Mask8>(x + 8 * g) & magnitude;
    Mask8 s = CORVANTIS_SHUFFLE(v, v, Mask8, 4, 5, 6, 7, 0, 1, 2, 3);
    v = v < s ? s : v;
    s = CORVANTIS_SHUFFLE(v, v, Mask8, 2, 3, 0, 1, 6, 7, 4, 5);
    v = v < s ? s : v;
    s = CORVANTIS_SHUFFLE(v, v, Mask8, 1, 0, 3, 2, 5, 4, 7, 6);
    v = v < s ? s : v;
    const std::int64_t largest = v[0];
    __builtin_memcpy(out + g, &largest, sizeof largest);
  }
}

CORVANTIS_PER_INSTRUCTION_SET bool any_above(const double* p, std::size_t n, double level) {
  bool above = false;
  for (std::size_t i = 0; i < n; ++i) above |= p[i] > level;
  return above;
}

CORVANTIS_PER_INSTRUCTION_SET void apply_frame_gains(const float* in, const float* gains,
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

CORVANTIS_PER_INSTRUCTION_SET void scale_samples(float* x, std::size_t n, float factor) {
  for (std::size_t i = 0; i < n; ++i) x[i] *= factor;
}

}  // namespace corvantis::processor::detail
