#include "corvantis/analyzer/analyze_file.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "analyze_stream.hpp"
#include "corvantis/analyzer/loudness_meter.hpp"
#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/decode_ahead.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/heard_frames.hpp"

namespace corvantis::analyzer {

namespace {

std::string non_finite_text(std::uint64_t count) {
  return count == 1
             ? std::string("1 decoded sample is not a finite number (NaN or infinity)")
             : fmt::format("{} decoded samples are not finite numbers (NaN or infinity)", count);
}

// Adds the warnings of a damaged decode to an analysis's.
void tell_damage(const media_io::DecodeDamage& damage, std::vector<std::string>& warnings) {
  for (const std::string_view code : damage.codes()) warnings.emplace_back(code);
}

// Silence beyond a short-term window adds no short-term value and no block above the gate: of
// a pause longer than this, the meter is fed this much and the rest of its last hop, which
// leaves every figure as the whole pause would (the hops after it fall where they would), at a
// cost that an edit list's stated length cannot raise.
constexpr std::uint64_t kWholePauseSeconds = 10;

void feed_pause(LoudnessMeter& meter, std::uint64_t frames, std::uint32_t sample_rate,
                std::uint16_t channels) {
  const std::uint64_t whole = kWholePauseSeconds * sample_rate;
  const std::uint64_t hop = std::max<std::uint64_t>(meter.hop_size(), 1);
  if (frames > whole) frames = whole + (frames - whole) % hop;
  constexpr std::uint64_t kChunkFrames = 4096;
  const std::vector<float> silence(kChunkFrames * channels, 0.0f);
  while (frames > 0) {
    const std::uint64_t chunk = std::min(frames, kChunkFrames);
    meter.feed_samples(std::span<const float>(silence).first(chunk * channels));
    frames -= chunk;
  }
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

// Meters the heard part of `opened`, the frames `range` says play (all of them without one),
// counting every decoded sample.
Result<CountedAnalysis> measure_opened(media_io::OpenedAudio opened,
                                       std::optional<media_io::PlayableRange> range,
                                       const Fingerprint& fingerprinted,
                                       const std::atomic<bool>* cancel,
                                       const std::function<void()>& after_packet,
                                       bool decode_ahead) {
  auto meter = LoudnessMeter::create(opened.sample_rate, opened.channels);
  if (!meter) return tl::make_unexpected(std::move(meter.error()));
  const std::uint32_t sample_rate = opened.sample_rate;
  const std::uint16_t channels = opened.channels;
  media_io::HeardStream heard(std::move(range), channels);
  const media_io::HeardStream::Take meter_part = [&](const media_io::HeardPart& part) {
    if (part.silence_frames > 0) {
      feed_pause(*meter, part.silence_frames, sample_rate, channels);
    } else {
      meter->feed_samples(part.samples);
    }
  };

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
    heard.add(**packet, meter_part);
    counted.sample_count += (*packet)->size();
    if (after_packet) after_packet();
  }
  heard.finish(meter_part);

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
  // What the file says plays is what its output holds: the meter measures that.
  auto range = media_io::read_edited_range(path, *opened);
  if (!range) return tl::make_unexpected(AnalyzerError::media_io(std::move(range.error())));
  return measure_opened(
      std::move(*opened), std::move(*range),
      [&path] { return media_io::sha256_file_fingerprint(path); }, cancel, after_packet,
      decode_ahead);
}

}  // namespace

Result<CountedAnalysis> analyze_opened_counted(media_io::OpenedAudio opened,
                                               const std::atomic<bool>* cancel, bool decode_ahead) {
  if (audio_core::cancel_raised(cancel)) return tl::make_unexpected(AnalyzerError::cancelled());
  // Memory that cannot be had fails the analysis like any other error.
  try {
    return measure_opened(
        std::move(opened), std::nullopt,
        [] { return tl::expected<std::string, std::error_code>(std::string()); }, cancel, {},
        decode_ahead);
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
