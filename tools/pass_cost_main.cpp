// corvantis-bench-passes: where the processing of one track spends its time, step by step.
//
//   corvantis-bench-passes --target LUFS --ceiling DBTP --mode PreserveDynamics|MatchTarget
//                          SRC DEST
//
// Plans the track as the application does, then runs the steps of its processing one after
// the other on the calling thread, each timed on its own: the source's fingerprint, its decode
// with the plan's gain, and for every pass the render needs (the first, then the compensation
// passes the measured true peaks call for) the limiter or the attenuation, the encode, the
// output's decode and metering and its fingerprint; then the tags and the source's fingerprints
// after the checks. Last, process_track itself on the same plan (into DEST.whole.EXT), so that
// the sum of the steps stands beside what the engine spends on them together. Each line gives
// the processor seconds (user and system, the encoder's processes included) and the seconds on
// the wall. Exit code 0 on success, 1 when a step fails, 2 on bad arguments.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/media_io/tags.hpp"
#include "corvantis/processor/limiter.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/processor/render.hpp"
#include "process_cpu.hpp"

namespace {

using namespace corvantis;
using tools::cpu_seconds;
namespace fs = std::filesystem;

int usage() {
  std::fputs(
      "usage: corvantis-bench-passes --target LUFS --ceiling DBTP "
      "--mode PreserveDynamics|MatchTarget SRC DEST\n",
      stderr);
  return 2;
}

// Times each step it is given and prints one line for it.
class Steps {
 public:
  template <typename Step>
  bool run(const std::string& name, Step&& step) {
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    const bool ok = step();
    const double cpu = cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    fmt::print("{:<32} cpu={:7.3f}s wall={:7.3f}s{}\n", name, cpu, wall, ok ? "" : " FAILED");
    if (name != "process_track") total_cpu_ += cpu;
    return ok;
  }
  double total_cpu() const { return total_cpu_; }

 private:
  double total_cpu_ = 0.0;
};

bool failed(std::string_view step, const std::string& text) {
  fmt::print(stderr, "{} failed: {}\n", step, text);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed =
      tools::parse_track_arguments(std::vector<std::string_view>(argv + 1, argv + argc), false);
  if (!parsed) return usage();
  const std::optional<double> target = parsed->target_lufs;
  const std::optional<double> ceiling = parsed->ceiling_dbtp;
  const std::optional<audio_core::ProcessingMode> mode = parsed->mode;
  const fs::path source(parsed->source);
  const fs::path destination(parsed->destination);

  auto probed = media_io::probe_audio_file(source);
  if (!probed) return failed("probe", probed.error().to_string()), 1;
  auto analysis = analyzer::analyze_file(source);
  if (!analysis) return failed("analysis", analysis.error().to_string()), 1;
  const audio_core::ProcessingPath path =
      processor::select_processing_path(probed->container, probed->codec, *mode, true);
  auto plan = processor::build_processing_plan(probed->id, *analysis, *target, *ceiling, *mode,
                                               path, destination.string(), true, true);
  if (!plan) return failed("plan", plan.error().to_string()), 1;

  Steps steps;
  const auto fingerprint_source = [&source] {
    auto digest = media_io::sha256_file_fingerprint(source);
    return digest ? true : failed("fingerprint", digest.error().message());
  };
  if (!steps.run("source fingerprint", fingerprint_source)) return 1;

  std::vector<float> gained;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  media_io::TrackInfo track_info;
  const bool decoded = steps.run("source decode with gain", [&] {
    auto opened = media_io::open_audio(source);
    if (!opened) return failed("open", opened.error().to_string());
    channels = opened->channels;
    sample_rate = opened->sample_rate;
    auto described = media_io::probe_track_info(source, *opened);
    if (!described) return failed("probe", described.error().to_string());
    track_info = std::move(*described);
    if (opened->n_frames && opened->time_base && opened->time_base->denominator != 0) {
      gained.reserve(static_cast<std::size_t>(
          static_cast<double>(*opened->n_frames) * opened->time_base->numerator /
          opened->time_base->denominator * sample_rate * channels * 1.02));
    }
    const auto gain = static_cast<float>(std::pow(10.0, plan->applied_gain_db / 20.0));
    for (;;) {
      auto packet = media_io::decode_next_packet(*opened);
      if (!packet) return failed("decode", packet.error().to_string());
      if (!*packet) return true;
      for (const float sample : **packet) gained.push_back(sample * gain);
    }
  });
  if (!decoded) return 1;

  // The passes as the render runs them: the first, then as many as the measured peaks call for.
  const double c = plan->true_peak_ceiling_dbtp;
  const bool match = plan->mode == audio_core::ProcessingMode::MatchTarget;
  const bool limited_first =
      match && plan->requested_gain_db > plan->gain_achievable_without_limiting_db;
  double lowered_db = 0.0;
  double attenuated_db = 0.0;
  std::vector<float> rendered;
  for (int pass = 0; pass <= processor::kMaxCompensationPasses + processor::kMaxAttenuationPasses;
       ++pass) {
    const std::string name = fmt::format("pass {} ", pass + 1);
    const bool limited = pass == 0 ? limited_first : match;
    const std::vector<float>* to_encode = &gained;
    if (limited) {
      const bool ok = steps.run(name + "limiter", [&] {
        processor::TruePeakLimiter limiter =
            processor::limiter_settings(c - lowered_db, channels, sample_rate);
        auto run = processor::apply_true_peak_limiter(limiter, gained, rendered);
        return run ? true : failed("limiter", run.error().to_string());
      });
      if (!ok) return 1;
      to_encode = &rendered;
    }
    const double attenuation_db = limited ? attenuated_db : lowered_db;
    if (attenuation_db > 0.0) {
      steps.run(name + "attenuation", [&] {
        const auto factor = static_cast<float>(std::pow(10.0, -attenuation_db / 20.0));
        if (!limited) rendered.assign(gained.begin(), gained.end());
        for (float& sample : rendered) sample *= factor;
        return true;
      });
      to_encode = &rendered;
    }
    const bool encoded = steps.run(name + "encode", [&] {
      auto written = media_io::encode_output(destination, source, *to_encode, channels, sample_rate,
                                             track_info, plan->neutralize_replaygain);
      return written ? true : failed("encode", written.error().to_string());
    });
    if (!encoded) return 1;
    std::optional<double> peak;
    const bool measured = steps.run(name + "output decode and meter", [&] {
      auto opened = media_io::open_audio(destination);
      if (!opened) return failed("open output", opened.error().to_string());
      auto metered = analyzer::analyze_opened_counted(std::move(*opened));
      if (!metered) return failed("meter", metered.error().to_string());
      peak = metered->analysis.true_peak_dbtp;
      return true;
    });
    if (!measured) return 1;
    steps.run(name + "output fingerprint", [&] {
      auto digest = media_io::sha256_file_fingerprint(destination);
      return digest ? true : failed("fingerprint", digest.error().message());
    });
    if (!peak || *peak <= c + processor::kTruePeakToleranceDb ||
        plan->selected_path != audio_core::ProcessingPath::LossyReencode) {
      break;
    }
    const double step =
        std::max(*peak - c, processor::kMinCountedOvershootDb) + processor::kCompensationMarginDb;
    (pass < processor::kMaxCompensationPasses || !match ? lowered_db : attenuated_db) += step;
    if (lowered_db + attenuated_db > processor::kMaxCompensationDb) break;
  }

  steps.run("tags of source and output", [&] {
    return media_io::read_tags(source).has_value() && media_io::read_tags(destination).has_value();
  });
  steps.run("source fingerprint, checks", fingerprint_source);
  steps.run("source fingerprint, commit", fingerprint_source);
  fmt::print("{:<32} cpu={:7.3f}s\n", "sum of the steps", steps.total_cpu());

  std::error_code removed;
  fs::remove(destination, removed);
  auto whole_plan = *plan;
  whole_plan.destination_path =
      (destination.parent_path() /
       (destination.stem().string() + ".whole" + destination.extension().string()))
          .string();
  fs::remove(whole_plan.destination_path, removed);
  const bool whole = steps.run("process_track", [&] {
    auto verification = processor::process_track(whole_plan, source.string());
    return verification ? true : failed("process_track", verification.error().to_string());
  });
  return whole ? 0 : 1;
}
