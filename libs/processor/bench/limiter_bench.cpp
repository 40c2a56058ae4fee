// The true-peak limiter against the plain full-array form, on a 6-minute 44.1 kHz
// stereo buffer, in one run: time per pass and peak working memory (heap bytes in
// use during the call beyond the input and the returned output).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../tests/limiter_reference.hpp"
#include "corvantis/processor/limiter.hpp"

// ---- Counting allocator: bytes in use and their high-water mark. ----

namespace {
// Bytes currently handed out by the replaced operator new and not yet freed, counted across all
// threads.
std::atomic<std::size_t> g_in_use{0};
// Peak of g_in_use since the last reset; measure resets it to the current in-use value before each
// pass, so its later value minus that start is the call's peak growth.
std::atomic<std::size_t> g_high_water{0};

void note_allocation(std::size_t bytes) {
  // fetch_add returns the old value, so adding `bytes` again gives the in-use total after this
  // allocation.
  const std::size_t now = g_in_use.fetch_add(bytes) + bytes;
  std::size_t high = g_high_water.load();
  // On failure compare_exchange_weak reloads `high`; the loop ends once this total is stored or a
  // larger one already is.
  while (now > high && !g_high_water.compare_exchange_weak(high, now)) {
  }
}

void* counted_allocate(std::size_t bytes) {
  // A header in front of each block keeps its size for the matching delete.
  constexpr std::size_t kHeader = alignof(std::max_align_t);
  // The extra header of alignof(max_align_t) bytes keeps the pointer returned past it aligned as
  // malloc's own, and its first bytes hold the requested size.
  void* block = std::malloc(bytes + kHeader);
  // operator new must throw rather than return null, so a failed malloc becomes bad_alloc here.
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = bytes;
  note_allocation(bytes);
  return static_cast<char*>(block) + kHeader;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  constexpr std::size_t kHeader = alignof(std::max_align_t);
  void* block = static_cast<char*>(p) - kHeader;
  // Subtracts the size the header recorded, so every pointer freed here must have come from
  // counted_allocate.
  g_in_use.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}
}  // namespace

// Replacing the global operators routes every plain new and delete in the program through the
// counters, container storage included.
void* operator new(std::size_t bytes) {
  return counted_allocate(bytes);
}
void* operator new[](std::size_t bytes) {
  return counted_allocate(bytes);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
// The size the sized form passes is ignored; the header's size is used, the same as for unsized
// delete.
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}

namespace {

using corvantis::processor::TruePeakLimiter;

constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kChannels = 2;
// 6 * 60 * 44100 = 15,876,000 frames; at 2 channels that is 31,752,000 floats, about 121 MiB per
// buffer.
constexpr std::size_t kFrames = std::size_t{6} * 60 * kRate;

// Dance-music-like material: a kick every beat at 126 BPM, a bass line, hats and a
// noise bed, then gained so that it reaches about 7 dB over a -1 dBTP ceiling: the
// limiter works on most beats.
const std::vector<float>& heavy_track() {
  // Built once, on the first call, and shared by every benchmark, so all of them limit the same
  // samples.
  static const std::vector<float> track = [] {
    std::vector<float> v(kFrames * kChannels);
    // The fixed seed gives the same noise on every run, so timings and outputs can be compared
    // between runs.
    std::mt19937 rng(2026);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double beat = 60.0 / 126.0;
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // Time since the last kick; one beat at 126 BPM is about 0.476 s.
      const double in_beat = std::fmod(t, beat);
      // At the start of a beat the sine runs at 50 + 120 = 170 Hz and falls towards 50 Hz while
      // its level decays.
      const double kick = std::exp(-in_beat * 18.0) *
                          std::sin(two_pi * (50.0 + 120.0 * std::exp(-in_beat * 30.0)) * in_beat);
      const double bass =
          0.25 * std::sin(two_pi * 55.0 * t) * (std::fmod(t, beat / 2) < beat / 4 ? 1.0 : 0.4);
      // Shifting by half a beat puts the hat's peak between the kicks.
      const double hat_env = std::exp(-std::fmod(t + beat / 2, beat) * 60.0);
      for (std::size_t c = 0; c < kChannels; ++c) {
        // Noise is drawn per channel, so the hats and the bed differ between left and right.
        const double hat = 0.25 * hat_env * noise(rng);
        const double bed = 0.05 * noise(rng);
        v[i * kChannels + c] = static_cast<float>(1.6 * (0.8 * kick + bass + hat + bed));
      }
    }
    return v;
  }();
  return track;
}

// Fresh settings carry zeroed statistics, so each pass reports only its own figures.
TruePeakLimiter heavy_settings() {
  return corvantis::processor::limiter_settings(-1.0, kChannels, kRate);
}

// Results of one benchmark, kept so that main can compare the forms after every run has finished.
struct Figures {
  double seconds_per_pass = 0.0;
  double working_bytes = 0.0;
  std::vector<float> output;
  TruePeakLimiter statistics;
};
std::map<std::string, Figures> g_figures;

template <typename Run>
void measure(benchmark::State& state, const std::string& name, Run run) {
  const std::vector<float>& input = heavy_track();
  // The returned buffer is as large as the input; it is subtracted because it is output, not
  // working memory.
  const double output_bytes = static_cast<double>(input.size() * sizeof(float));
  Figures& figures = g_figures[name];
  double worst_working = 0.0;
  for (auto _ : state) {
    TruePeakLimiter settings = heavy_settings();
    const std::size_t before = g_in_use.load();
    // Resetting the mark to the present use makes the later reading the peak of this pass alone.
    g_high_water.store(before);
    std::vector<float> output = run(settings, input);
    // For example, a rise of 127,008,000 + 40,000 bytes leaves 40,000 bytes of working memory.
    const double working = static_cast<double>(g_high_water.load() - before) - output_bytes;
    worst_working = std::max(worst_working, working);
    benchmark::DoNotOptimize(output.data());
    // Storing the figures stays outside the timing; the move also frees the previous pass's output
    // before the next pass reads its baseline.
    state.PauseTiming();
    figures.output = std::move(output);
    figures.statistics = settings;
    state.ResumeTiming();
  }
  figures.working_bytes = worst_working;
  state.counters["working_MiB"] = worst_working / (1024.0 * 1024.0);
  state.counters["limited_frames"] = static_cast<double>(figures.statistics.limited_frames);
  state.counters["max_reduction_dB"] = figures.statistics.max_gain_reduction_db;
  // Items are frames, so the reported rate is frames per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}

void BM_LimiterSlidingMinimum(benchmark::State& state) {
  measure(state, "sliding", [](TruePeakLimiter& s, const std::vector<float>& input) {
    return *corvantis::processor::apply_true_peak_limiter(s, input);
  });
}

void BM_LimiterPlainReference(benchmark::State& state) {
  measure(state, "plain", [](TruePeakLimiter& s, const std::vector<float>& input) {
    return corvantis::processor::testing::reference_limiter(s, input).output;
  });
}

// The in-place form, the one a held track's limited first pass takes: no output to allocate
// (the copy of the input it limits is made outside the timing).
void BM_LimiterInPlace(benchmark::State& state) {
  const std::vector<float>& input = heavy_track();
  Figures& figures = g_figures["in place"];
  std::vector<float> samples;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass starts again from the unlimited input, since the previous pass overwrote
    // `samples`.
    samples = input;
    TruePeakLimiter settings = heavy_settings();
    state.ResumeTiming();
    const bool limited =
        corvantis::processor::apply_true_peak_limiter_in_place(settings, samples).has_value();
    benchmark::DoNotOptimize(samples.data());
    state.PauseTiming();
    if (!limited) state.SkipWithError("the limiter failed");
    figures.statistics = settings;
    state.ResumeTiming();
  }
  // Only the last pass's output is kept; no working memory is measured for this form.
  figures.output = samples;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}

BENCHMARK(BM_LimiterSlidingMinimum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LimiterInPlace)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LimiterPlainReference)->Unit(benchmark::kMillisecond)->Iterations(3);

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Takes each benchmark's time from its reported runs by a substring of its name, then prints
  // them as usual.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      // Times are reported in the benchmark's unit, milliseconds here: 250 ms becomes 0.25 s.
      const double seconds = run.GetAdjustedRealTime() / 1000.0;  // reported in ms
      if (name.find("Sliding") != std::string::npos)
        g_figures["sliding"].seconds_per_pass = seconds;
      if (name.find("Plain") != std::string::npos) g_figures["plain"].seconds_per_pass = seconds;
      if (name.find("InPlace") != std::string::npos) {
        g_figures["in place"].seconds_per_pass = seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The track is built before any benchmark runs, so its building is neither timed nor counted in
  // a pass's memory.
  heavy_track();
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto sliding = g_figures.find("sliding");
  const auto plain = g_figures.find("plain");
  // When a filter left out either compared form, nothing is compared and the exit code is 0.
  if (sliding == g_figures.end() || plain == g_figures.end()) return 0;
  const auto in_place = g_figures.find("in place");
  // Floats and every statistics field must match exactly; the in-place form takes part only when
  // it ran.
  const bool identical =
      sliding->second.output == plain->second.output &&
      sliding->second.statistics == plain->second.statistics &&
      (in_place == g_figures.end() || (in_place->second.output == plain->second.output &&
                                       in_place->second.statistics == plain->second.statistics));
  // 360 s of audio; a pass of 0.9 s would print as 400x realtime.
  const double audio_seconds = static_cast<double>(kFrames) / kRate;
  std::printf("\n6 min 44.1 kHz stereo, limited frames %llu, max reduction %.2f dB\n",
              static_cast<unsigned long long>(sliding->second.statistics.limited_frames),
              sliding->second.statistics.max_gain_reduction_db);
  std::printf("outputs and statistics identical: %s\n", identical ? "yes" : "NO");
  std::printf("time per pass: sliding %.3f s (%.0fx realtime), plain %.3f s (%.0fx realtime)\n",
              sliding->second.seconds_per_pass, audio_seconds / sliding->second.seconds_per_pass,
              plain->second.seconds_per_pass, audio_seconds / plain->second.seconds_per_pass);
  if (in_place != g_figures.end()) {
    std::printf("time per pass in place: %.3f s (%.0fx realtime)\n",
                in_place->second.seconds_per_pass,
                audio_seconds / in_place->second.seconds_per_pass);
  }
  std::printf("speed ratio plain / sliding: %.2f\n",
              plain->second.seconds_per_pass / sliding->second.seconds_per_pass);
  std::printf(
      "working memory beyond input and output: sliding %.1f KiB, plain %.1f MiB (ratio %.0f)\n",
      sliding->second.working_bytes / 1024.0, plain->second.working_bytes / (1024.0 * 1024.0),
      plain->second.working_bytes / std::max(sliding->second.working_bytes, 1.0));
  // Any difference gives exit code 1, which a script can treat as a failure.
  return identical ? 0 : 1;
}
