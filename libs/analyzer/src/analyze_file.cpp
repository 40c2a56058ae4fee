#include "corvantis/analyzer/analyze_file.hpp"

#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "analyze_stream.hpp"
#include "corvantis/analyzer/loudness_meter.hpp"
#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/decode_ahead.hpp"
#include "corvantis/media_io/fingerprint.hpp"

namespace corvantis::analyzer {

namespace {

std::string non_finite_text(std::uint64_t count) {
  return count == 1
             ? std::string("1 decoded sample is not a finite number (NaN or infinity)")
             : fmt::format("{} decoded samples are not finite numbers (NaN or infinity)", count);
}

// Adds the warnings of a damaged decode to an analysis's.
void tell_damage(const media_io::DecodeDamage& damage, std::vector<std::string>& warnings) {
  if (damage.malformed_packets > 0) warnings.emplace_back(audio_core::kWarningDecodeErrors);
  if (damage.ended_early()) warnings.emplace_back(audio_core::kWarningDecodeEndedEarly);
}

}  // namespace

Result<audio_core::AnalysisResult> analyze_file(const std::filesystem::path& path,
                                                const std::atomic<bool>* cancel) {
  auto counted = detail::analyze_file_observed(path, cancel, {});
  if (!counted) return tl::make_unexpected(std::move(counted.error()));
  return std::move(counted->analysis);
}

Result<CountedAnalysis> analyze_file_counted(const std::filesystem::path& path,
                                             const std::atomic<bool>* cancel, bool decode_ahead,
                                             const std::function<void()>& after_packet) {
  return detail::analyze_file_observed(path, cancel, after_packet, decode_ahead);
}

namespace {

// The file's fingerprint, given while the track decodes ahead; empty for a caller that fills
// it in itself.
using Fingerprint = std::function<tl::expected<std::string, std::error_code>()>;

Result<CountedAnalysis> measure_opened(media_io::OpenedAudio opened,
                                       const Fingerprint& fingerprinted,
                                       const std::atomic<bool>* cancel,
                                       const std::function<void()>& after_packet,
                                       bool decode_ahead) {
  auto meter = LoudnessMeter::create(opened.sample_rate, opened.channels);
  if (!meter) return tl::make_unexpected(std::move(meter.error()));

  // The track decodes on a thread of its own (unless the caller allows none) while this one
  // hashes the file and meters.
  media_io::DecodeAhead audio(std::move(opened), media_io::DecodeAhead::kDefaultAheadSamples,
                              decode_ahead);
  auto fingerprint = fingerprinted();
  if (!fingerprint) return tl::make_unexpected(AnalyzerError::io(fingerprint.error()));

  CountedAnalysis counted;
  counted.channels = audio.channels();
  for (;;) {
    auto packet = audio.next();
    if (!packet) return tl::make_unexpected(AnalyzerError::media_io(std::move(packet.error())));
    if (!packet->has_value()) break;
    if (audio_core::cancel_raised(cancel)) return tl::make_unexpected(AnalyzerError::cancelled());
    meter->feed_samples(**packet);
    counted.sample_count += (*packet)->size();
    if (after_packet) after_packet();
  }

  if (const std::uint64_t bad = meter->non_finite_sample_count(); bad > 0) {
    return tl::make_unexpected(AnalyzerError::analysis(non_finite_text(bad)));
  }
  counted.analysis = meter->finalize_analysis(*fingerprint);
  counted.damage = audio.damage();
  tell_damage(counted.damage, counted.analysis.warnings);
  return counted;
}

Result<CountedAnalysis> analyze_steps(const std::filesystem::path& path,
                                      const std::atomic<bool>* cancel,
                                      const std::function<void()>& after_packet,
                                      bool decode_ahead) {
  if (audio_core::cancel_raised(cancel)) return tl::make_unexpected(AnalyzerError::cancelled());
  auto opened = media_io::open_audio(path);
  if (!opened) return tl::make_unexpected(AnalyzerError::media_io(std::move(opened.error())));
  return measure_opened(
      std::move(*opened), [&path] { return media_io::sha256_file_fingerprint(path); }, cancel,
      after_packet, decode_ahead);
}

}  // namespace

Result<CountedAnalysis> analyze_opened_counted(media_io::OpenedAudio opened,
                                               const std::atomic<bool>* cancel, bool decode_ahead) {
  if (audio_core::cancel_raised(cancel)) return tl::make_unexpected(AnalyzerError::cancelled());
  // Memory that cannot be had fails the analysis like any other error.
  try {
    return measure_opened(
        std::move(opened), [] { return tl::expected<std::string, std::error_code>(std::string()); },
        cancel, {}, decode_ahead);
  } catch (const std::bad_alloc&) {
    return tl::make_unexpected(
        AnalyzerError::io(std::make_error_code(std::errc::not_enough_memory)));
  }
}

Result<CountedAnalysis> detail::analyze_file_observed(const std::filesystem::path& path,
                                                      const std::atomic<bool>* cancel,
                                                      const std::function<void()>& after_packet,
                                                      bool decode_ahead) {
  // Memory that cannot be had fails the analysis like any other error.
  try {
    return analyze_steps(path, cancel, after_packet, decode_ahead);
  } catch (const std::bad_alloc&) {
    return tl::make_unexpected(
        AnalyzerError::io(std::make_error_code(std::errc::not_enough_memory)));
  }
}

}  // namespace corvantis::analyzer
