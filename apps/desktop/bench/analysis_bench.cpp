// Times the analysis command on a generated stereo WAV (5 minutes unless told otherwise):
// a cache miss against the analyser alone, and a cache hit against a miss. The command is
// called through the dispatcher, as the page calls it; misses are forced by moving the
// file's modification time to a second not seen before.
//
//   desktop_analysis_bench [--seconds N] [--runs N] [--hits N]

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/backend.hpp"
#include "corvantis/media_io/wav_writer.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using corvantis::desktop::Responder;

struct Options {
  double seconds = 300.0;
  int runs = 5;
  int hits = 2000;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--seconds") options.seconds = std::atof(argv[i + 1]);
    if (name == "--runs") options.runs = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--hits") options.hits = std::max(1, std::atoi(argv[i + 1]));
  }
  return options;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "corvantis-desktop-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A 1 kHz tone with a slow level sweep, 16-bit stereo at 44.1 kHz.
bool write_fixture(const fs::path& file, double seconds) {
  constexpr std::uint32_t kRate = 44100;
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double level = 0.25 + 0.2 * std::sin(2.0 * std::numbers::pi * 0.05 * t);
    const auto value = static_cast<float>(level * std::sin(2.0 * std::numbers::pi * 1000.0 * t));
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
  return corvantis::media_io::write_wav(file, samples, 2, kRate, 16).has_value();
}

void set_mtime(const fs::path& file, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// One analyze_track call through the dispatcher; false when it failed.
bool analyze_track(corvantis::desktop::Backend& backend, const std::string& path) {
  std::promise<bool> done;
  auto replied = done.get_future();
  corvantis::desktop::invoke(
      backend, "analyze_track", corvantis::audio_core::JsonValue{{"path", path}}, {},
      Responder([&done](bool ok, std::string body, corvantis::audio_core::ErrorKind) {
        if (!ok) fmt::print(stderr, "analyze_track failed: {}\n", body);
        done.set_value(ok);
      }));
  return replied.get();
}

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  ScratchDir dir;
  const fs::path wav = dir.path() / "bench.wav";
  if (dir.path().empty() || !write_fixture(wav, options.seconds)) {
    fmt::print(stderr, "could not write the fixture\n");
    return 1;
  }
  auto db = corvantis::cache::open_cache_database(dir.path() / "library.db");
  if (!db) {
    fmt::print(stderr, "{}\n", db.error().to_string());
    return 1;
  }
  auto backend = corvantis::desktop::new_backend({}, std::move(*db), nullptr);

  std::vector<double> engine;
  std::vector<double> miss;
  std::int64_t mtime = 1'700'000'000;
  bool ok = true;
  for (int run = 0; run < options.runs; ++run) {
    engine.push_back(seconds_of([&] { ok &= corvantis::analyzer::analyze_file(wav).has_value(); }));
    set_mtime(wav, ++mtime);  // a key no row has: the command decodes
    miss.push_back(seconds_of([&] { ok &= analyze_track(*backend, wav.string()); }));
  }
  // The last miss stored the row of the current key: every call now hits.
  std::vector<double> hit;
  for (int i = 0; i < options.hits; ++i) {
    hit.push_back(seconds_of([&] { ok &= analyze_track(*backend, wav.string()); }));
  }
  if (!ok) return 1;

  const double engine_s = median(engine);
  const double miss_s = median(miss);
  const double hit_s = median(hit);
  fmt::print("fixture: {:.0f} s stereo 16-bit WAV, {:.1f} MB\n", options.seconds,
             static_cast<double>(fs::file_size(wav)) / 1e6);
  fmt::print("analyzer::analyze_file    median {:9.3f} ms over {} runs\n", engine_s * 1e3,
             options.runs);
  fmt::print("analyze_track, cache miss median {:9.3f} ms over {} runs\n", miss_s * 1e3,
             options.runs);
  fmt::print("analyze_track, cache hit  median {:9.3f} ms over {} calls\n", hit_s * 1e3,
             options.hits);
  fmt::print("miss / analyze_file = {:.3f}\n", miss_s / engine_s);
  fmt::print("hit / miss          = {:.5f} ({:.4f} %)\n", hit_s / miss_s, 100.0 * hit_s / miss_s);
  return 0;
}
