// The frame-gain edit against a plain copy of the same bytes in the same run: the
// edit copies the file once and touches a few bytes per frame, so the ratio
// BM_AdjustMp3GlobalGain / BM_CopyReference is the cost of the frame walk.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "corvantis/media_io/mp3_gain.hpp"

namespace {

// About ten minutes of 128 kbps, 44100 Hz stereo frames (417 bytes each).
const std::vector<std::uint8_t>& stream() {
  static const std::vector<std::uint8_t> data = [] {
    constexpr std::size_t kFrameLength = 417;
    constexpr std::size_t kFrames = 23000;
    std::vector<std::uint8_t> out(kFrameLength * kFrames);
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<std::uint8_t>((i * 37 + 11) % 251);
    }
    for (std::size_t f = 0; f < kFrames; ++f) {
      std::uint8_t* frame = out.data() + f * kFrameLength;
      frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x00;
    }
    return out;
  }();
  return data;
}

void BM_CopyReference(benchmark::State& state) {
  const auto& input = stream();
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(input.begin(), input.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond);

void BM_AdjustMp3GlobalGain(benchmark::State& state) {
  const auto& input = stream();
  for (auto _ : state) {
    auto adjusted = corvantis::media_io::adjust_mp3_global_gain(input, 3);
    benchmark::DoNotOptimize(adjusted->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_AdjustMp3GlobalGain)->Unit(benchmark::kMillisecond);

}  // namespace
