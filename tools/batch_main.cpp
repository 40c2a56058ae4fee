// corvantis-bench-batch: throughput of many tracks at once, the way the application runs them:
// N worker threads of one process, each with its own copy of the source and its own
// destination, for N = 1, 2, 4, 8; and N analyses at once, as an import runs them.
//
//   corvantis-bench-batch [--runs R] [--workers 1,2,4,8] [--job-threads K] [--memcpy-only]
//                         [--no-references] [--no-analysis] [--return-freed-memory]
//                         [--fresh-buffers] [--most-held SAMPLES] WORK_DIR KIND=SOURCE...
//
// KIND is one of wav, flac, mp3 (re-encoded), mp3pd (re-encoded) and mp3gain (frame gain); each
// source is normalised to -9 LUFS / -1 dBTP (MatchTarget; mp3pd and mp3gain: PreserveDynamics at
// -14 LUFS).
// `--job-threads K` is the thread budget each job is given (0: the engine decides; "auto":
// the desktop's share of the cores for N jobs). The allocator keeps freed memory for reuse as
// the application sets it, unless `--return-freed-memory` is given; the jobs lend each other
// their whole-track buffers as the application's do, unless `--fresh-buffers` is given.
//
// For every kind and N it prints one line per run and a summary with the minimum and the
// median wall time, CPU time (this process and its ffmpeg children), peak resident memory
// (this process), page faults and the speed-up against one track alone measured in the same
// run: N x wall(1) / wall(N); then the same for N analyses at once, unless `--no-analysis` is
// given. At the end, each kind's output digest and verification record. `--most-held` sets the
// longest track (in samples of all channels) a call holds whole instead of reading its source
// again for each pass. Every output of every run
// must have the same digest and the same verification record as the first run's; a difference fails
// the program (exit 1).
//
// Before the tracks it measures two references on N threads: a plain memcpy of a
// whole-track buffer (the size of the first source's decoded samples), which shows what the
// memory bus gives at each N, and a fixed arithmetic loop that touches no memory, which shows
// how many of the cores the process may run on other programs leave free.

#include <algorithm>
#include <atomic>
#include <barrier>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sched.h>
#include <sys/resource.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/processor/batch_memory.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/processor/track_buffers.hpp"
#include "load_average.hpp"

namespace {

using corvantis::tools::load_average;

using namespace corvantis;
namespace fs = std::filesystem;

struct Usage {
  double cpu_seconds = 0.0;
  double child_cpu_seconds = 0.0;
  long minor_faults = 0;
  long major_faults = 0;
};

double seconds_of(const timeval& value) {
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) * 1e-6;
}

Usage usage_now() {
  Usage now;
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  now.cpu_seconds = seconds_of(self.ru_utime) + seconds_of(self.ru_stime);
  now.child_cpu_seconds = seconds_of(children.ru_utime) + seconds_of(children.ru_stime);
  now.minor_faults = self.ru_minflt;
  now.major_faults = self.ru_majflt;
  return now;
}

// Resets the process's peak resident size, so that each run reports its own.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// VmHWM of /proc/self/status, in MiB.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}

// The cores this process may run on (taskset narrows them).
unsigned cores_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return std::thread::hardware_concurrency();
  return static_cast<unsigned>(CPU_COUNT(&set));
}

struct RunFigures {
  double wall_seconds = 0.0;
  double cpu_seconds = 0.0;
  double child_cpu_seconds = 0.0;
  double peak_rss_mib = 0.0;
  long minor_faults = 0;
  long major_faults = 0;
};

// Runs `job(i)` on `workers` threads released together and measures the whole.
RunFigures run_together(unsigned workers, const std::function<void(unsigned)>& job) {
  reset_peak_rss();
  const Usage before = usage_now();
  std::barrier start(static_cast<std::ptrdiff_t>(workers) + 1);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) {
    threads.emplace_back([&start, &job, i] {
      start.arrive_and_wait();
      job(i);
    });
  }
  const auto t0 = std::chrono::steady_clock::now();
  start.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  RunFigures figures;
  figures.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const Usage after = usage_now();
  figures.cpu_seconds = after.cpu_seconds - before.cpu_seconds;
  figures.child_cpu_seconds = after.child_cpu_seconds - before.child_cpu_seconds;
  figures.minor_faults = after.minor_faults - before.minor_faults;
  figures.major_faults = after.major_faults - before.major_faults;
  figures.peak_rss_mib = peak_rss_mib();
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

struct Summary {
  double min_wall = 0.0;
  double median_wall = 0.0;
};

// Prints the runs of one N and gives the minimum and median wall time.
Summary summarise(std::string_view what, unsigned workers, const std::vector<RunFigures>& runs,
                  const std::optional<Summary>& alone) {
  std::vector<double> walls, cpus, rss, faults;
  for (const auto& run : runs) {
    walls.push_back(run.wall_seconds);
    cpus.push_back(run.cpu_seconds + run.child_cpu_seconds);
    rss.push_back(run.peak_rss_mib);
    faults.push_back(static_cast<double>(run.minor_faults + run.major_faults));
  }
  Summary summary{*std::min_element(walls.begin(), walls.end()), median(walls)};
  std::string speed_up = "-";
  if (alone) {
    const double by_min = workers * alone->min_wall / summary.min_wall;
    const double by_median = workers * alone->median_wall / summary.median_wall;
    speed_up = fmt::format("{:.2f} (median {:.2f}, {:.2f}xN)", by_min, by_median, by_min / workers);
  }
  fmt::print(
      "SUMMARY {:<8} N={} wall_min={:.3f}s wall_median={:.3f}s cpu_median={:.2f}s "
      "peak_rss_median={:.0f}MiB faults_median={:.0f} speed_up={}\n",
      what, workers, summary.min_wall, summary.median_wall, median(cpus), median(rss),
      median(faults), speed_up);
  std::fflush(stdout);
  return summary;
}

void print_run(std::string_view what, unsigned workers, unsigned run, const RunFigures& figures) {
  fmt::print(
      "run {:<8} N={} #{} wall={:.3f}s cpu={:.2f}s children_cpu={:.2f}s peak_rss={:.0f}MiB "
      "minor_faults={} major_faults={}\n",
      what, workers, run, figures.wall_seconds, figures.cpu_seconds, figures.child_cpu_seconds,
      figures.peak_rss_mib, figures.minor_faults, figures.major_faults);
}

struct Options {
  unsigned runs = 3;
  std::vector<unsigned> workers{1, 2, 4, 8};
  unsigned job_threads = 0;
  bool auto_job_threads = false;
  bool memcpy_only = false;
  bool references = true;
  bool analysis = true;
  std::size_t most_held_samples = processor::kMostHeldSamples;
  bool keep_freed_memory = true;
  bool lend_buffers = true;
  fs::path work;
  std::vector<std::pair<std::string, fs::path>> sources;
};

// A plain copy of `bytes` on N threads, each its own buffers (touched before the clock starts).
void bench_memcpy(const Options& options, std::size_t bytes) {
  constexpr int kCopies = 8;
  fmt::print("memcpy of {:.0f} MiB per thread, {} times\n", static_cast<double>(bytes) / 1048576.0,
             kCopies);
  std::optional<Summary> alone;
  for (const unsigned workers : options.workers) {
    std::vector<std::vector<char>> from(workers, std::vector<char>(bytes, 1));
    std::vector<std::vector<char>> to(workers, std::vector<char>(bytes, 0));
    std::vector<RunFigures> runs;
    for (unsigned run = 0; run < options.runs; ++run) {
      runs.push_back(run_together(workers, [&](unsigned i) {
        for (int copy = 0; copy < kCopies; ++copy) {
          from[i][0] = static_cast<char>(copy);
          std::memcpy(to[i].data(), from[i].data(), bytes);
        }
      }));
      print_run("memcpy", workers, run, runs.back());
    }
    const Summary summary = summarise("memcpy", workers, runs, alone);
    fmt::print("memcpy N={} GB/s={:.1f}\n", workers,
               2.0 * kCopies * static_cast<double>(bytes) * workers / summary.min_wall / 1e9);
    if (!alone) alone = summary;
  }
}

// A fixed amount of arithmetic on each of N threads, in registers only.
void bench_arithmetic(const Options& options) {
  constexpr std::uint64_t kSteps = 200'000'000;
  std::optional<Summary> alone;
  for (const unsigned workers : options.workers) {
    std::vector<RunFigures> runs;
    std::vector<std::uint64_t> sinks(workers);
    for (unsigned run = 0; run < options.runs; ++run) {
      runs.push_back(run_together(workers, [&](unsigned i) {
        std::uint64_t value = i + 1;
        for (std::uint64_t step = 0; step < kSteps; ++step)
          value = value * 6364136223846793005u + 1;
        sinks[i] = value;
      }));
      print_run("cores", workers, run, runs.back());
    }
    const Summary summary = summarise("cores", workers, runs, alone);
    if (!alone) alone = summary;
  }
}

struct Kind {
  audio_core::ProcessingMode mode;
  double target_lufs;
};

std::optional<Kind> kind_of(std::string_view name) {
  if (name == "wav" || name == "flac" || name == "mp3")
    return Kind{audio_core::ProcessingMode::MatchTarget, -9.0};
  if (name == "mp3gain" || name == "mp3pd") {
    return Kind{audio_core::ProcessingMode::PreserveDynamics, -14.0};
  }
  return std::nullopt;
}

// N copies of the source, one per worker.
std::vector<fs::path> copies_of(const fs::path& work, const std::string& kind,
                                const fs::path& source, unsigned count) {
  std::vector<fs::path> copies;
  for (unsigned i = 0; i < count; ++i) {
    fs::path copy = work / fmt::format("src-{}-{}{}", kind, i, source.extension().string());
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    copies.push_back(copy);
  }
  return copies;
}

// What every output of one kind must be: its digest and its verification record.
struct Expected {
  std::string output_digest;
  std::string record;
};

std::string record_of(const audio_core::OutputVerification& verification) {
  std::string json;
  audio_core::serialize_output_verification(json, verification);
  return json;
}

bool bench_kind(const Options& options, const std::string& kind_name, const fs::path& source) {
  const auto kind = kind_of(kind_name);
  auto probed = media_io::probe_audio_file(source);
  if (!kind || !probed) {
    fmt::print(stderr, "{}: cannot probe {}\n", kind_name, source.string());
    return false;
  }
  auto analysis = analyzer::analyze_file(source);
  if (!analysis) {
    fmt::print(stderr, "{}: analysis failed: {}\n", kind_name, analysis.error().to_string());
    return false;
  }
  // mp3pd re-encodes where mp3gain edits the frames' gain.
  const bool frame_gain = kind_name != "mp3pd";
  const auto path =
      processor::select_processing_path(probed->container, probed->codec, kind->mode, frame_gain);
  const unsigned most = *std::max_element(options.workers.begin(), options.workers.end());
  const auto copies = copies_of(options.work, kind_name, source, most);
  const fs::path out_folder = options.work / ("out-" + kind_name);
  std::optional<Expected> expected;
  std::atomic<bool> mismatch{false};
  std::optional<Summary> alone;
  processor::TrackBuffers buffers;
  for (const unsigned workers : options.workers) {
    processor::ProcessOptions process_options;
    process_options.buffers = options.lend_buffers ? &buffers : nullptr;
    process_options.most_held_samples = options.most_held_samples;
    process_options.max_threads =
        options.auto_job_threads ? processor::thread_budget_per_call(cores_available(), workers)
                                 : options.job_threads;
    std::vector<RunFigures> runs;
    for (unsigned run = 0; run < options.runs; ++run) {
      fs::remove_all(out_folder);
      fs::create_directories(out_folder);
      std::vector<std::optional<processor::Result<audio_core::OutputVerification>>> results(
          workers);
      const auto output_of = [&](unsigned i) {
        return out_folder / fmt::format("out-{}{}", i, source.extension().string());
      };
      runs.push_back(run_together(workers, [&](unsigned i) {
        auto plan = processor::build_processing_plan("file_000000000000", *analysis,
                                                     kind->target_lufs, -1.0, kind->mode, path,
                                                     output_of(i).string(), true, frame_gain);
        if (!plan) return;
        results[i] = processor::process_track(*plan, copies[i].string(), nullptr, process_options);
      }));
      print_run(kind_name, workers, run, runs.back());
      for (unsigned i = 0; i < workers; ++i) {
        if (!results[i] || !*results[i]) {
          fmt::print(stderr, "{} worker {} failed: {}\n", kind_name, i,
                     results[i] ? results[i]->error().to_string() : "no plan");
          return false;
        }
        const auto& verification = **results[i];
        auto digest = media_io::sha256_file_fingerprint(output_of(i));
        Expected got{digest ? *digest : "unreadable", record_of(verification)};
        if (!expected) expected = got;
        if (got.output_digest != expected->output_digest || got.record != expected->record) {
          fmt::print(stderr, "{} N={} worker {}: output differs from the first run's\n", kind_name,
                     workers, i);
          mismatch = true;
        }
      }
    }
    const Summary summary = summarise(kind_name, workers, runs, alone);
    if (!alone) alone = summary;
  }

  alone.reset();
  for (const unsigned workers : options.analysis ? options.workers : std::vector<unsigned>{}) {
    std::vector<RunFigures> runs;
    for (unsigned run = 0; run < options.runs; ++run) {
      std::atomic<bool> failed{false};
      runs.push_back(run_together(workers, [&](unsigned i) {
        if (!analyzer::analyze_file(copies[i])) failed = true;
      }));
      print_run("analyze-" + kind_name, workers, run, runs.back());
      if (failed) return false;
    }
    const Summary summary = summarise("analyze-" + kind_name, workers, runs, alone);
    if (!alone) alone = summary;
  }
  if (expected) {
    fmt::print("{} output sha256 {}\n{} record {}\n", kind_name, expected->output_digest, kind_name,
               expected->record);
  }
  return !mismatch;
}

std::optional<unsigned> parse_count(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int usage() {
  std::fputs(
      "usage: corvantis-bench-batch [--runs R] [--workers 1,2,4,8] [--job-threads K] "
      "[--memcpy-only] [--no-references] [--no-analysis] [--return-freed-memory] "
      "[--fresh-buffers] [--most-held SAMPLES] WORK_DIR "
      "KIND=SOURCE...  (KIND: "
      "wav, flac, mp3, mp3pd, mp3gain)\n",
      stderr);
  return 2;
}

std::optional<Options> parse(const std::vector<std::string_view>& args) {
  Options options;
  std::vector<std::string_view> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--runs" && has_value) {
      auto runs = parse_count(args[++i]);
      if (!runs || *runs == 0) return std::nullopt;
      options.runs = *runs;
    } else if (arg == "--job-threads" && has_value && args[i + 1] == "auto") {
      options.auto_job_threads = true;
      ++i;
    } else if (arg == "--job-threads" && has_value) {
      auto threads = parse_count(args[++i]);
      if (!threads) return std::nullopt;
      options.job_threads = *threads;
    } else if (arg == "--workers" && has_value) {
      options.workers.clear();
      std::string_view list = args[++i];
      while (!list.empty()) {
        const auto comma = list.find(',');
        auto count = parse_count(list.substr(0, comma));
        if (!count || *count == 0) return std::nullopt;
        options.workers.push_back(*count);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
      if (options.workers.empty()) return std::nullopt;
    } else if (arg == "--memcpy-only") {
      options.memcpy_only = true;
    } else if (arg == "--return-freed-memory") {
      options.keep_freed_memory = false;
    } else if (arg == "--fresh-buffers") {
      options.lend_buffers = false;
    } else if (arg == "--no-references") {
      options.references = false;
    } else if (arg == "--most-held" && has_value) {
      const std::string_view text = args[++i];
      std::size_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
      options.most_held_samples = value;
    } else if (arg == "--no-analysis") {
      options.analysis = false;
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.empty()) return std::nullopt;
  options.work = fs::path(rest.front());
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const auto equals = rest[i].find('=');
    if (equals == std::string_view::npos || !kind_of(rest[i].substr(0, equals)))
      return std::nullopt;
    options.sources.emplace_back(std::string(rest[i].substr(0, equals)),
                                 fs::path(rest[i].substr(equals + 1)));
  }
  if (options.sources.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!options) return usage();
  fs::create_directories(options->work);
  const bool kept = options->keep_freed_memory && processor::keep_freed_memory_for_reuse();
  fmt::print("cpus={} load={} job_threads={} keep_freed_memory={}\n", cores_available(),
             load_average(),
             options->auto_job_threads ? "auto" : std::to_string(options->job_threads), kept);

  // The whole-track buffer of the first source: its decoded samples as f32.
  auto probed = media_io::probe_audio_file(options->sources.front().second);
  std::size_t bytes = 256u << 20;
  if (probed && probed->duration_seconds > 0.0) {
    bytes = static_cast<std::size_t>(probed->duration_seconds * probed->sample_rate *
                                     probed->channels * sizeof(float));
  }
  if (options->references) {
    bench_memcpy(*options, bytes);
    bench_arithmetic(*options);
  }
  if (options->memcpy_only) return 0;

  bool ok = true;
  for (const auto& [kind, source] : options->sources) ok = bench_kind(*options, kind, source) && ok;
  fmt::print("load={}\n", load_average());
  return ok ? 0 : 1;
}
