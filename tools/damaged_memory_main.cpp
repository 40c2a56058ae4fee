// corvantis-bench-damaged: peak memory of the whole chain (probe, analysis, plan and the
// processing to WAV and along the file's own path) on valid files against copies of them
// whose container length or count fields lie far beyond the file's end.
//
//   corvantis-bench-damaged [--max-ratio R] FILE...
//
// Each run happens in a child process of its own, so that each peak is that run's alone.
// Prints one line per run: the file, the damage ("original" or the lying field), how the
// chain ended, the child's peak resident memory and its ratio to the original's. Exit code
// 0; 1 when a child crashed or a ratio exceeds R; 2 on bad arguments.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/test_support/lying_lengths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvantis;

// Exit codes of a child: 0 every step passed, 10 + the failed step.
enum ChildExit : int { kPassed = 0, kProbe = 10, kAnalysis = 11, kPlan = 12, kProcessing = 13 };

const char* step_name(int code) {
  switch (code) {
    case kPassed:
      return "processed";
    case kProbe:
      return "probe failed";
    case kAnalysis:
      return "analysis failed";
    case kPlan:
      return "plan failed";
    case kProcessing:
      return "processing failed";
    default:
      return "?";
  }
}

// The chain on one file; returns the child's exit code.
int run_chain(const fs::path& source, const fs::path& out_folder) {
  auto probed = media_io::probe_audio_file(source);
  if (!probed) return kProbe;
  auto analysis = analyzer::analyze_file(source);
  if (!analysis) return kAnalysis;
  const auto mode = audio_core::ProcessingMode::PreserveDynamics;
  int result = kPassed;
  for (const bool native : {false, true}) {
    const auto path =
        native ? processor::select_processing_path(probed->container, probed->codec, mode, true)
               : audio_core::ProcessingPath::PcmRewrite;
    const fs::path destination =
        out_folder / (native ? "native" + source.extension().string() : std::string("out.wav"));
    auto plan = processor::build_processing_plan(probed->id, *analysis, -14.0, -1.0, mode, path,
                                                 destination.string(), true, true);
    if (!plan) return kPlan;
    if (auto done = processor::process_track(*plan, source.string()); !done) {
      std::fprintf(stderr, "%s: %s\n", destination.filename().c_str(),
                   done.error().to_string().c_str());
      result = kProcessing;
    }
  }
  return result;
}

struct RunResult {
  int exit_code = -1;  // -1: ended by a signal
  double peak_mib = 0.0;
};

RunResult run_in_child(const fs::path& source, const fs::path& out_folder) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(run_chain(source, out_folder));
  RunResult result;
  if (pid < 0) return result;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return result;
  result.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<double> max_ratio;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--max-ratio" && i + 1 < argc) {
      double value = 0.0;
      const std::string_view text = argv[++i];
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc{} || end != text.data() + text.size()) return 2;
      max_ratio = value;
    } else if (arg.starts_with("--")) {
      std::fputs("usage: corvantis-bench-damaged [--max-ratio R] FILE...\n", stderr);
      return 2;
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    std::fputs("usage: corvantis-bench-damaged [--max-ratio R] FILE...\n", stderr);
    return 2;
  }
  char pattern[] = "/tmp/corvantis-bench-damaged-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work(pattern);

  bool failed = false;
  int run_number = 0;
  fmt::print("{:<28} {:<24} {:<18} {:>10} {:>7}\n", "file", "damage", "outcome", "peak MiB",
             "ratio");
  for (const auto& file : files) {
    const std::string bytes = read_bytes(file);
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::vector<std::pair<std::string, std::string>> runs{{"original", bytes}};
    for (const auto& lie : test_support::lying_lengths_for(extension)) {
      if (auto patched = lie.apply(bytes)) runs.emplace_back(lie.name, std::move(*patched));
    }
    double original_mib = 0.0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const fs::path folder = work / std::to_string(run_number++);
      fs::create_directories(folder);
      const fs::path source = folder / ("source." + extension);
      std::ofstream(source, std::ios::binary) << runs[r].second;
      const RunResult result = run_in_child(source, folder);
      if (r == 0) original_mib = result.peak_mib;
      const double ratio = original_mib > 0.0 ? result.peak_mib / original_mib : 0.0;
      const bool crashed = result.exit_code < 0;
      const bool too_much = max_ratio && ratio > *max_ratio;
      failed = failed || crashed || too_much;
      fmt::print("{:<28} {:<24} {:<18} {:>10.1f} {:>7.2f}{}\n", file.filename().string(),
                 runs[r].first, crashed ? "CRASHED" : step_name(result.exit_code), result.peak_mib,
                 ratio, too_much ? "  over the limit" : "");
    }
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return failed ? 1 : 0;
}
