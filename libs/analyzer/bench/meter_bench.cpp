// The meter core against libebur128 (integrated, short-term and true peak) on
// the same 44.1 kHz stereo float data in memory, single thread. Both report
// x_realtime: seconds of audio measured per second of wall time.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include "corvantis/analyzer/loudness_meter.hpp"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kChannels = 2;
// 30 s at 44.1 kHz stereo is 1,323,000 frames, or 2,646,000 interleaved floats.
constexpr double kSeconds = 30.0;
// Frames per chunk fed at once: one MP3 frame, as the decoder delivers them.
constexpr std::size_t kChunkFrames = 1152;

// Built once with a fixed seed, so every benchmark and every run measures the same data: a 110 Hz
// sine at 0.4 plus Gaussian noise with a deviation of 0.2, so some samples pass ±1. Each frame's
// channel samples sit next to each other.
const std::vector<float>& programme() {
  static const std::vector<float> samples = [] {
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 0.2);
    const auto frames = static_cast<std::size_t>(kSeconds * kRate);
    std::vector<float> out(frames * kChannels);
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double tone = 0.4 * std::sin(2.0 * std::numbers::pi * 110.0 * t);
      for (std::size_t c = 0; c < kChannels; ++c) {
        out[i * kChannels + c] = static_cast<float>(tone + noise(rng));
      }
    }
    return out;
  }();
  return samples;
}

void set_realtime_counter(benchmark::State& state) {
  // kIsRate divides by the elapsed time, which is wall time under UseRealTime: 100 iterations in
  // 10 s give 30 × 100 / 10 = 300.
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MeterCore(benchmark::State& state) {
  const std::vector<float>& samples = programme();
  const std::size_t chunk = kChunkFrames * kChannels;
  for (auto _ : state) {
    // A new meter each iteration, so creating and finalizing it are timed too.
    auto meter = corvantis::analyzer::LoudnessMeter::create(kRate, kChannels);
    // 1,323,000 frames make 1148 full chunks and a last one of 504 frames, which the min limits to
    // what is left.
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      meter->feed_samples(
          std::span<const float>(samples).subspan(at, std::min(chunk, samples.size() - at)));
    }
    benchmark::DoNotOptimize(meter->finalize_analysis("bench"));
  }
  set_realtime_counter(state);
}

void reference_run(benchmark::State& state, int mode) {
  const std::vector<float>& samples = programme();
  const std::size_t chunk = kChunkFrames * kChannels;
  for (auto _ : state) {
    ebur128_state* st = ebur128_init(kChannels, kRate, mode);
    for (unsigned c = 0; c < kChannels; ++c) ebur128_set_channel(st, c, EBUR128_LEFT);
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      const std::size_t n = std::min(chunk, samples.size() - at);
      // The library counts in frames, so the float count is divided by the channel count.
      ebur128_add_frames_float(st, samples.data() + at, n / kChannels);
    }
    double integrated = 0.0;
    double peak = 0.0;
    ebur128_loudness_global(st, &integrated);
    // True peak is read only in the mode that computes it, and only for channel 0.
    if (mode & EBUR128_MODE_TRUE_PEAK) ebur128_true_peak(st, 0, &peak);
    benchmark::DoNotOptimize(integrated);
    benchmark::DoNotOptimize(peak);
    ebur128_destroy(&st);
  }
  set_realtime_counter(state);
}

// The two variants set the cost of true peak apart from the integrated and short-term measures.
void BM_Ebur128WithTruePeak(benchmark::State& state) {
  reference_run(state, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
}

void BM_Ebur128WithoutTruePeak(benchmark::State& state) {
  reference_run(state, EBUR128_MODE_I | EBUR128_MODE_S);
}

}  // namespace

// Wall time is used, in milliseconds.
BENCHMARK(BM_MeterCore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ebur128WithTruePeak)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ebur128WithoutTruePeak)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
