#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "measure_output.hpp"

namespace corvantis::processor::detail {

// Two seconds of a swept tone over noise, interleaved: loud enough for the meter's gates, and
// the same samples on every run.
inline std::vector<float> swept_program(std::uint16_t channels, std::uint32_t sample_rate,
                                        double tone_amplitude, double noise_amplitude) {
  const std::size_t frames = 2 * sample_rate;
  std::vector<float> samples(frames * channels);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    for (std::uint16_t c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
      samples[i * channels + c] = static_cast<float>(tone_amplitude * std::sin(2000.0 * t * t + c) +
                                                     noise_amplitude * noise);
    }
  }
  return samples;
}

// A measurement taken while an output was written equals the one a decode of the finished file
// gives, but for the time it was taken.
inline void expect_measured_as_decoded(MeasuredOutput measured,
                                       const std::filesystem::path& written) {
  auto decoded = measure_output(written, nullptr);
  ASSERT_THAT(decoded, test_support::IsOk());
  measured.analysis.analyzed_timestamp_utc = decoded->analysis.analyzed_timestamp_utc;
  EXPECT_EQ(measured.analysis, decoded->analysis);
  EXPECT_EQ(measured.sample_count, decoded->sample_count);
  EXPECT_EQ(measured.channels, decoded->channels);
  EXPECT_EQ(measured.analysis.source_fingerprint, *media_io::sha256_file_fingerprint(written));
}

}  // namespace corvantis::processor::detail
