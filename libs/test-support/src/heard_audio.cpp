/*
 * Turns a file into the mono float samples ffmpeg decodes it to, and measures how far one such
 * decoding is shifted against another. decoded_with runs ffmpeg, which writes raw 32-bit
 * little-endian mono samples to a side file next to the input; it then reads that file back and
 * deletes it. lag_frames computes cross-correlation sums through a radix-2 FFT instead of direct
 * sums, then takes the lag whose sum is largest.
 */
#include "corvantis/test_support/heard_audio.hpp"

#include <algorithm>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "corvantis/test_support/test_support.hpp"

namespace corvantis::test_support {

namespace {

using Spectrum = std::vector<std::complex<double>>;

constexpr long kMostLagFrames = 4096;

// The discrete Fourier transform of `x` (its size a power of two) in place, radix 2; the
// inverse without its 1/N scale.
void transform(Spectrum& x, bool inverse) {
  const std::size_t n = x.size();
  // Bit-reversal reordering: j holds the bit-reversed value of i, built by carrying a 1 down from
  // the top bit. Each pair is swapped once, when i < j.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  // Holds n/2 unit roots. A stage of block length L reads every (n/L)-th one; for n = 8 and L = 4,
  // it uses turns[0] and turns[2], a quarter turn.
  Spectrum turns(n / 2);
  const double sign = inverse ? 1.0 : -1.0;
  for (std::size_t k = 0; k < n / 2; ++k) {
    turns[k] = std::polar(
        1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const std::size_t half = length / 2;
    const std::size_t stride = n / length;
    for (std::size_t start = 0; start < n; start += length) {
      for (std::size_t k = 0; k < half; ++k) {
        const std::complex<double> a = x[start + k];
        const std::complex<double> b = x[start + k + half] * turns[k * stride];
        x[start + k] = a + b;
        x[start + k + half] = a - b;
      }
    }
  }
}

Spectrum padded(const std::vector<float>& samples, std::size_t size) {
  Spectrum x(size);
  std::copy(samples.begin(), samples.end(), x.begin());
  return x;
}

// The sums of earlier[i] * later[i + lag] over every i where both are defined, for each lag in
// [-most, most] (index lag + most), through the transform: the direct sums take a second per
// call, and many times that under the sanitizers.
std::vector<double> correlation(const std::vector<float>& earlier, const std::vector<float>& later,
                                long most) {
  std::size_t size = 1;
  // The padded size must be at least the longer input plus most plus one, so the circular wrap of
  // the transform never folds a real lag into [-most, most]. For inputs of 1000 and 1200 frames
  // and most 4096, at least 5297 is needed, which gives 8192.
  while (size < std::max(earlier.size(), later.size()) + static_cast<std::size_t>(most) + 1) {
    size <<= 1;
  }
  Spectrum a = padded(earlier, size);
  Spectrum b = padded(later, size);
  transform(a, false);
  transform(b, false);
  // Multiplying by the conjugate of a turns the circular convolution into a correlation, so entry
  // lag of the inverse is the sum of a[i] * b[i + lag].
  for (std::size_t k = 0; k < size; ++k) b[k] *= std::conj(a[k]);
  transform(b, true);
  std::vector<double> sums;
  for (long lag = -most; lag <= most; ++lag) {
    // Negative lags sit at the end of the circular result, at index size + lag. The division
    // undoes the unscaled inverse.
    const auto at = static_cast<std::size_t>(lag < 0 ? static_cast<long>(size) + lag : lag);
    sums.push_back(b[at].real() / static_cast<double>(size));
  }
  return sums;
}

std::vector<float> decoded_with(const std::filesystem::path& file,
                                const std::vector<std::string>& input_options) {
  // -y lets ffmpeg overwrite a side file left from an earlier run. When ffmpeg fails, run_or_fail
  // has already failed the test and the result is empty.
  const std::filesystem::path raw = file.string() + ".heard.f32";
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), input_options.begin(), input_options.end());
  argv.insert(argv.end(), {"-i", file.string(), "-f", "f32le", "-ac", "1", raw.string()});
  if (!run_or_fail(argv)) return {};
  const std::string bytes = read_file(raw);
  std::filesystem::remove(raw);
  // Integer division drops any trailing bytes that do not fill a whole float.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace

std::vector<float> decoded_by_ffmpeg(const std::filesystem::path& file) {
  return decoded_with(file, {});
}

std::vector<float> decoded_by_ffmpeg_unedited(const std::filesystem::path& file) {
  return decoded_with(file, {"-ignore_editlist", "1"});
}

long lag_frames(const std::vector<float>& earlier, const std::vector<float>& later) {
  const std::vector<double> sums = correlation(earlier, later, kMostLagFrames);
  double best = -1.0;
  long best_lag = 0;
  // Only a sum strictly greater than best replaces it, so ties keep the most negative lag. If no
  // sum exceeds -1, the answer stays 0.
  for (long lag = -kMostLagFrames; lag <= kMostLagFrames; ++lag) {
    const double sum = sums[static_cast<std::size_t>(lag + kMostLagFrames)];
    if (sum > best) {
      best = sum;
      best_lag = lag;
    }
  }
  return best_lag;
}

}  // namespace corvantis::test_support
