#include "read_per_pass.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "gained_decode.hpp"
#include "gained_stream.hpp"
#include "render_passes.hpp"
#include "spill_places.hpp"
#include "spilled_samples.hpp"
#include "stated_length.hpp"

namespace corvantis::processor::detail {
namespace {

// Samples behind the limiter's output kept in memory.
constexpr std::size_t kKeptBehindSamples = std::size_t{1} << 18;

// The gained source read again for each pass: through a GainedStream for a pass without the
// limiter, and once, into a file, for the limiter.
class RereadTrack final : public GainedTrack {
 public:
  RereadTrack(std::optional<media_io::OpenedAudio> opened, const EncodeContext& context, float gain,
              const StepObserver& observe)
      : audio_(std::move(opened)), context_(context), gain_(gain), observe_(observe) {}

  Result<MeasuredOutput> encode_gained(std::optional<float> attenuation) override {
    GainedStream stream(
        {context_.source_path, gain_, attenuation, context_.decode_ahead, context_.cancel},
        std::exchange(audio_, std::nullopt));
    const media_io::StreamedSamples samples(
        [&stream](std::size_t offset, std::span<float> out, const std::atomic<bool>& stop) {
          return stream.produce(offset, out, stop);
        });
    auto measured = encode(samples);
    if (stream.failure()) return tl::make_unexpected(*stream.failure());
    if (!measured) return measured;
    if (!stream.total_samples()) return tl::make_unexpected(unread_source_error());
    if (!source_samples_) {
      source_samples_ = *stream.total_samples();
      source_damage_ = stream.damage();
    }
    return measured;
  }

  Result<std::span<const float>> whole_held_or_spilled() override;
  bool holds_limited_output() const override { return false; }
  Result<MeasuredOutput> encode(std::span<const float> samples) override {
    return encode_and_measure(context_, samples);
  }
  Result<MeasuredOutput> encode(const media_io::StreamedSamples& samples) override {
    return encode_and_measure_streamed(context_, samples);
  }
  // Lets the kept track's pages go once the limiter is `limited` samples into it: what the
  // limiter still reads lies within its look-ahead.
  void limited_up_to(std::size_t limited) override {
    if (spilled_ && limited > kKeptBehindSamples) {
      spilled_->let_go_before(limited - kKeptBehindSamples);
    }
  }

  // The source's samples, as the first pass decoded them, and what that decode met of damage.
  std::uint64_t source_samples() const { return source_samples_.value_or(0); }
  const media_io::DecodeDamage& source_damage() const { return source_damage_; }

 private:
  static ProcessorError unread_source_error() {
    // The encoder ended without reading its samples to their end.
    return ProcessorError::io(std::make_error_code(std::errc::io_error));
  }

  ProcessorError no_room_error() const;
  Result<void> open_source();
  Result<std::optional<std::span<const float>>> spill(SpilledSamples& spilled);

  std::optional<media_io::OpenedAudio> audio_;  // the opened source, until a pass reads it
  const EncodeContext& context_;
  float gain_;
  const StepObserver& observe_;
  // The bytes the gained track takes in a file as far as the source states it believably (0:
  // not known before it is decoded).
  std::uint64_t stated_bytes_ = 0;
  std::optional<std::uint64_t> source_samples_;
  media_io::DecodeDamage source_damage_;
  std::optional<SpilledSamples> spilled_;  // the gained track
  std::optional<std::span<const float>> held_samples_;
  media_io::DecodeDamage spilled_damage_;  // of the decode into the file kept
};

// The gained track, decoded whole on the first call into a nameless file on a disk with room
// for it, and for the output too where that disk is the output's: in the context's spill folder,
// else in the system's temporary folder, else beside the output. Never in memory: where none has
// room, the track fails.
Result<std::span<const float>> RereadTrack::whole_held_or_spilled() {
  if (held_samples_) return *held_samples_;
  if (auto opened = open_source(); !opened) return tl::make_unexpected(std::move(opened.error()));
  const auto stated = stated_sample_count(*audio_, file_size_of(context_.source_path));
  stated_bytes_ = stated ? std::uint64_t{*stated} * sizeof(float) : 0;
  for (const SpillPlace& place : spill_places(context_)) {
    auto spilled =
        SpilledSamples::create(place.folder, stated_bytes_, place.output_bytes_per_kept_byte);
    if (!spilled) continue;
    auto samples = spill(*spilled);
    if (!samples) return tl::make_unexpected(std::move(samples.error()));
    if (*samples) {
      spilled_.emplace(std::move(*spilled));
      held_samples_ = **samples;
      break;
    }
    // That disk filled up: its partial file goes (with `spilled`) before the next is tried.
  }
  if (!held_samples_) return tl::make_unexpected(no_room_error());
  if (!source_samples_) {
    source_samples_ = held_samples_->size();
    source_damage_ = spilled_damage_;
  }
  return *held_samples_;
}

ProcessorError RereadTrack::no_room_error() const {
  const std::string needed = stated_bytes_ > 0
                                 ? fmt::format(" ({} MB)", (stated_bytes_ + (1u << 20) - 1) >> 20)
                                 : std::string();
  return ProcessorError::io(
      std::make_error_code(std::errc::no_space_on_device),
      fmt::format("No disk has room to keep the track while it is limited{}, in the "
                  "application's folder, the system's temporary folder or beside the output",
                  needed));
}

// The opened source, opened again after a pass read it.
Result<void> RereadTrack::open_source() {
  if (audio_) return {};
  auto opened = media_io::open_audio(context_.source_path);
  if (!opened) return tl::make_unexpected(ProcessorError::media_io(std::move(opened.error())));
  audio_.emplace(std::move(*opened));
  return {};
}

// Decodes the gained source into `spilled`; none when the file could not be written, as soon
// as a write fails.
Result<std::optional<std::span<const float>>> RereadTrack::spill(SpilledSamples& spilled) {
  auto opened = open_source();
  if (!opened) return tl::make_unexpected(std::move(opened.error()));
  bool written = true;
  auto decoded = decode_gained(*audio_, gain_, context_.cancel, observe_, context_.decode_ahead,
                               [&spilled, &written](std::span<const float> samples) {
                                 written = spilled.append(samples).has_value();
                                 return written;
                               });
  audio_.reset();
  if (!decoded) return tl::make_unexpected(std::move(decoded.error()));
  if (!written) return std::nullopt;
  spilled_damage_ = *decoded;
  auto samples = spilled.samples();
  if (!samples) return std::nullopt;
  return *samples;
}

}  // namespace

Result<RenderedOutput> render_read_per_pass(std::optional<media_io::OpenedAudio> opened,
                                            const EncodeContext& context, float gain,
                                            const StepObserver& observe) {
  RereadTrack track(std::move(opened), context, gain, observe);
  PassEngine engine(context.plan, context.source_channels, context.source_sample_rate,
                    context.cancel, track, context.buffers, context.source_track_info);
  auto outcome = render_passes(context.plan, context.cancel,
                               [&engine](const Compensation& compensation, RenderOutcome& result) {
                                 return engine.run(compensation, result);
                               });
  if (!outcome) return tl::make_unexpected(std::move(outcome.error()));
  RenderedOutput rendered;
  rendered.render = std::move(*outcome);
  rendered.source_frames = frames_of(track.source_samples(), context.source_channels);
  rendered.source_damage = track.source_damage();
  return rendered;
}

}  // namespace corvantis::processor::detail
