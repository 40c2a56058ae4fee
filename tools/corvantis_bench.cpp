// corvantis-bench: development measurements of the engine on real files.
//
//   corvantis-bench analyze FILE...   per file: the AnalysisResult JSON line, then
//                                     "seconds=<wall> audio_seconds=<duration> x_realtime=<ratio>"
//   corvantis-bench decode FILE...    per file: the timing line of decoding only, the
//                                     reference that analysis is compared with
//   corvantis-bench probe FILE...     per file: the SourceFile JSON line with its tag
//                                     summary, for checking real files by hand
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/media_io/tags.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Decodes the whole file; returns its duration in seconds, or an error text.
tl::expected<double, std::string> decode_all(const std::filesystem::path& path) {
  // The steady clock is used so that wall-clock adjustments cannot skew the timings.
  auto opened = corvantis::media_io::open_audio(path);
  if (!opened) return tl::make_unexpected(opened.error().to_string());
  // A zero channel count or sample rate is treated as 1, which keeps the division at the end
  // defined.
  const std::uint32_t channels = opened->channels == 0 ? 1 : opened->channels;
  std::uint64_t samples = 0;
  for (;;) {
    auto packet = corvantis::media_io::decode_next_packet(*opened);
    if (!packet) return tl::make_unexpected(packet.error().to_string());
    // The outer result carries decoding errors, and an empty inner value marks the end of the
    // stream.
    if (!packet->has_value()) break;
    // Packet sizes count the interleaved samples of all channels. For example, 96000 samples in 2
    // channels at 48000 Hz come to 48000 frames, which is 1.0 s; integer division drops a trailing
    // partial frame.
    samples += (*packet)->size();
  }
  const double rate = opened->sample_rate == 0 ? 1.0 : opened->sample_rate;
  return static_cast<double>(samples / channels) / rate;
}

void print_timing(double wall, double audio) {
  // The ratio is audio seconds per wall second, so 180 s of audio done in 2 s prints 90.0; a zero
  // wall time prints 0.
  const double ratio = wall > 0.0 ? audio / wall : 0.0;
  fmt::print("seconds={:.6f} audio_seconds={:.6f} x_realtime={:.1f}\n", wall, audio, ratio);
}

// Each file is handled on its own, and any failure sets the exit status to 1 without stopping the
// remaining files.
int analyze(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& file : files) {
    const auto start = Clock::now();
    auto result = corvantis::analyzer::analyze_file(file);
    // The clock stops before JSON serialization, so the timing covers analysis alone.
    const double wall = seconds_since(start);
    if (!result) {
      fmt::print(stderr, "{}: {}\n", file, result.error().to_string());
      status = 1;
      continue;
    }
    auto json = corvantis::audio_core::analysis_result_to_json(*result);
    if (!json) {
      fmt::print(stderr, "{}: cannot write the result as JSON\n", file);
      status = 1;
      continue;
    }
    // The duration comes from a second, untimed decoding pass.
    auto duration = decode_all(file);
    if (!duration) {
      fmt::print(stderr, "{}: {}\n", file, duration.error());
      status = 1;
      continue;
    }
    // Stdout gets the file's lines only after analysis, serialization and the duration pass all
    // succeed.
    fmt::print("{}\n", *json);
    print_timing(wall, *duration);
  }
  return status;
}

int decode(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& file : files) {
    const auto start = Clock::now();
    auto duration = decode_all(file);
    const double wall = seconds_since(start);
    if (!duration) {
      fmt::print(stderr, "{}: {}\n", file, duration.error());
      status = 1;
      continue;
    }
    print_timing(wall, *duration);
  }
  return status;
}

int probe(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& file : files) {
    auto source = corvantis::media_io::probe_audio_file(file);
    if (!source) {
      fmt::print(stderr, "{}: {}\n", file, source.error().to_string());
      status = 1;
      continue;
    }
    // A tag-reading failure is reported but not counted; the JSON is still printed without a tag
    // summary.
    if (auto tags = corvantis::media_io::read_tags(file)) {
      source->metadata_summary = std::move(*tags);
    } else {
      fmt::print(stderr, "{}: {}\n", file, tags.error().to_string());
    }
    auto json = corvantis::audio_core::source_file_to_json(*source);
    if (!json) {
      fmt::print(stderr, "{}: {}\n", file, json.error().message);
      status = 1;
      continue;
    }
    fmt::print("{}\n", *json);
  }
  return status;
}

void usage() {
  fmt::print(stderr,
             "usage: corvantis-bench analyze FILE...\n"
             "       corvantis-bench decode FILE...\n"
             "       corvantis-bench probe FILE...\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A command and at least one file are required.
  if (argc < 3) {
    usage();
    return 2;
  }
  const std::string_view command = argv[1];
  const std::vector<std::string> files(argv + 2, argv + argc);
  if (command == "analyze") return analyze(files);
  if (command == "decode") return decode(files);
  if (command == "probe") return probe(files);
  // An unknown command exits with 2, like other usage errors, while per-file failures exit with 1.
  usage();
  return 2;
}
