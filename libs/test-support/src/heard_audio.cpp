#include "corvantis/test_support/heard_audio.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "corvantis/test_support/test_support.hpp"

namespace corvantis::test_support {

namespace {

std::vector<float> decoded_with(const std::filesystem::path& file,
                                const std::vector<std::string>& input_options) {
  const std::filesystem::path raw = file.string() + ".heard.f32";
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), input_options.begin(), input_options.end());
  argv.insert(argv.end(), {"-i", file.string(), "-f", "f32le", "-ac", "1", raw.string()});
  if (!run_or_fail(argv)) return {};
  const std::string bytes = read_file(raw);
  std::filesystem::remove(raw);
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
  constexpr long kMostLag = 4096;
  const auto earlier_size = static_cast<long>(earlier.size());
  const auto later_size = static_cast<long>(later.size());
  double best = -1.0;
  long best_lag = 0;
  for (long lag = -kMostLag; lag <= kMostLag; ++lag) {
    double sum = 0.0;
    const long end = std::min(earlier_size, later_size - lag);
    for (long i = std::max(0L, -lag); i < end; ++i) {
      sum += static_cast<double>(earlier[i]) * later[i + lag];
    }
    if (sum > best) {
      best = sum;
      best_lag = lag;
    }
  }
  return best_lag;
}

}  // namespace corvantis::test_support
