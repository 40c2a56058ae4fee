#pragma once

// Turns what processing a track gathered into the OutputVerification record: the
// method, the check states, the loudness deviation and the warnings in their fixed order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/media_io/decode_damage.hpp"
#include "corvantis/media_io/output_format.hpp"
#include "corvantis/media_io/tags.hpp"

namespace corvantis::processor::detail {

struct GatheredResults {
  std::string source_fingerprint;
  std::string output_fingerprint;
  audio_core::AnalysisResult output_analysis;
  bool frame_gain_applied = false;
  // How the render wrote the output's audio (see media_io::output_format); not read where the
  // frame gain made it.
  media_io::OutputEncoding written = media_io::OutputEncoding::Pcm;
  bool limiter_applied = false;
  double max_gain_reduction_db = 0.0;
  std::vector<std::string> render_warnings;
  // The frames players give back of each (see heard_frames); the source's none when they
  // were not counted.
  std::optional<std::uint64_t> source_frames;
  std::uint64_t output_frames = 0;
  media_io::DecodeDamage source_damage;  // what the source's decode met of damage
  media_io::TagComparison tag_comparison = media_io::TagComparison::Preserved;
  // "Source metadata read failed: ..." or "Output metadata read failed: ...".
  std::optional<std::string> tag_read_failure;
  // The output carries ReplayGain values although its level is not the source's.
  bool replaygain_outdated = false;
};

audio_core::OutputVerification build_output_verification(const audio_core::ProcessingPlan& plan,
                                                         GatheredResults gathered);

}  // namespace corvantis::processor::detail
