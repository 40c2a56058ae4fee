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
#include "process_cpu.hpp"

namespace {

using namespace corvantis;
using tools::cpu_seconds;

int usage() {
  std::fputs(
      "usage: corvantis-bench-normalize [normalize] --target LUFS --ceiling DBTP "
      "--mode PreserveDynamics|MatchTarget [--warm] SRC DEST\n",
      stderr);
  return 2;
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

  const auto parsed = tools::parse_track_arguments(args, true);
  if (!parsed) return usage();
  const std::optional<double> target = parsed->target_lufs;
  const std::optional<double> ceiling = parsed->ceiling_dbtp;
  const std::optional<audio_core::ProcessingMode> mode = parsed->mode;
  const bool warm = parsed->warm;
  const std::string source(parsed->source);
  const std::string destination(parsed->destination);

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
