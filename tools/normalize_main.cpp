// corvantis-bench-normalize: normalises one file the way the application does and reports
// how long it took and how much memory the process needed.
//
//   corvantis-bench-normalize [normalize] --target LUFS --ceiling DBTP
//                             --mode PreserveDynamics|MatchTarget [--warm] SRC DEST
//
// Runs the probe, the analysis, the plan and the processing of the track, prints the
// verification record as JSON, then "seconds=... audio_seconds=... x_realtime=...", the
// seconds of each step, the processor seconds of the processing (encoders included) and
// "peak_rss_mib=...". With --warm the track is processed once before, into DEST, which is then
// removed, and the processing figures are those of the second one, which borrows the first one's
// whole-track buffers as a batch's worker does from its second track on. Exit code 0 on
// success, 1 when a step fails, 2 on bad arguments.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <sys/resource.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/processor/track_buffers.hpp"

namespace {

using namespace corvantis;

int usage() {
  std::fputs(
      "usage: corvantis-bench-normalize [normalize] --target LUFS --ceiling DBTP "
      "--mode PreserveDynamics|MatchTarget [--warm] SRC DEST\n",
      stderr);
  return 2;
}

std::optional<double> parse_number(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Processor seconds spent so far by this process and by the children it waited for (the
// encoders), user and system.
double cpu_seconds() {
  const auto seconds_of = [](const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  rusage self{};
  rusage children{};
  if (::getrusage(RUSAGE_SELF, &self) != 0 || ::getrusage(RUSAGE_CHILDREN, &children) != 0) {
    return 0.0;
  }
  return seconds_of(self) + seconds_of(children);
}

double peak_rss_mib() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

int fail(std::string_view step, const std::string& text) {
  std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(step.size()), step.data(),
               text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "normalize") args.erase(args.begin());

  std::optional<double> target;
  std::optional<double> ceiling;
  std::optional<audio_core::ProcessingMode> mode;
  bool warm = false;
  std::vector<std::string_view> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--target" && has_value) {
      target = parse_number(args[++i]);
      if (!target) return usage();
    } else if (arg == "--ceiling" && has_value) {
      ceiling = parse_number(args[++i]);
      if (!ceiling) return usage();
    } else if (arg == "--mode" && has_value) {
      const std::string_view name = args[++i];
      if (name == "PreserveDynamics") {
        mode = audio_core::ProcessingMode::PreserveDynamics;
      } else if (name == "MatchTarget") {
        mode = audio_core::ProcessingMode::MatchTarget;
      } else {
        return usage();
      }
    } else if (arg == "--warm") {
      warm = true;
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (!target || !ceiling || !mode || files.size() != 2) return usage();
  const std::string source(files[0]);
  const std::string destination(files[1]);

  const auto start = std::chrono::steady_clock::now();
  auto lap = start;
  // Seconds since the previous call.
  const auto lap_seconds = [&lap] {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - lap).count();
    lap = now;
    return seconds;
  };
  auto probed = media_io::probe_audio_file(source);
  if (!probed) return fail("probe", probed.error().to_string());
  const double probe_seconds = lap_seconds();
  auto analysis = analyzer::analyze_file(source);
  if (!analysis) return fail("analysis", analysis.error().to_string());
  const double analysis_seconds = lap_seconds();
  const audio_core::ProcessingPath path =
      processor::select_processing_path(probed->container, probed->codec, *mode, true);
  auto plan = processor::build_processing_plan(probed->id, *analysis, *target, *ceiling, *mode,
                                               path, destination, true, true);
  if (!plan) return fail("plan", plan.error().to_string());
  processor::TrackBuffers buffers;
  processor::ProcessOptions options;
  if (warm) {
    options.buffers = &buffers;
    auto earlier = processor::process_track(*plan, source, nullptr, options);
    if (!earlier) return fail("processing", earlier.error().to_string());
    std::error_code removed;
    std::filesystem::remove(destination, removed);
    if (removed) return fail("processing", removed.message());
    lap_seconds();
  }
  const double cpu_before = cpu_seconds();
  auto verification = processor::process_track(*plan, source, nullptr, options);
  if (!verification) return fail("processing", verification.error().to_string());
  const double process_seconds = lap_seconds();
  const double process_cpu_seconds = cpu_seconds() - cpu_before;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const double audio_seconds = probed->sample_rate > 0
                                   ? static_cast<double>(verification->sample_duration_source) /
                                         static_cast<double>(probed->sample_rate)
                                   : 0.0;
  std::string json;
  audio_core::serialize_output_verification(json, *verification);
  fmt::print("{}\n", json);
  fmt::print("seconds={:.3f} audio_seconds={:.3f} x_realtime={:.1f}\n", seconds, audio_seconds,
             seconds > 0.0 ? audio_seconds / seconds : 0.0);
  fmt::print("probe_seconds={:.3f} analysis_seconds={:.3f} process_seconds={:.3f}\n", probe_seconds,
             analysis_seconds, process_seconds);
  fmt::print("process_cpu_seconds={:.3f}\n", process_cpu_seconds);
  fmt::print("peak_rss_mib={:.1f}\n", peak_rss_mib());
  return 0;
}
