#include <algorithm>
#include <cmath>
#include <cstddef>
#include <future>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/audio_core/text.hpp"
#include "corvantis/media_io/decode_ahead.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "destination_checks.hpp"
#include "gained_stream.hpp"
#include "huge_pages.hpp"
#include "limited_stream.hpp"
#include "measure_output.hpp"
#include "render_branches.hpp"
#include "render_passes.hpp"
#include "running_encode.hpp"
#include "spilled_samples.hpp"

namespace corvantis::processor::detail {
namespace {

namespace fs = std::filesystem;
using audio_core::cancel_raised;

tl::unexpected<ProcessorError> cancelled_error() {
  return tl::make_unexpected(ProcessorError::cancelled());
}

// No codec the engine reads packs more samples into one byte of the file than this (a
// low-rate AAC or Opus stream comes to a few dozen); a stated length beyond it is a lie.
constexpr double kMostSamplesPerFileByte = 64.0;

// Samples the decoder is expected to deliver, for one allocation of the whole track;
// 0 when the container does not say. Pages reserved beyond the real length are never
// touched, so a generous estimate costs address space only; but the length is the file's
// own claim, so it is believed only as far as the file's size could hold it. A longer
// track grows its buffer as the samples arrive.
std::size_t expected_sample_count(const media_io::OpenedAudio& audio,
                                  std::uint64_t file_size_bytes) {
  if (!audio.n_frames || !audio.time_base || audio.time_base->denominator == 0) return 0;
  const double seconds = static_cast<double>(*audio.n_frames) * audio.time_base->numerator /
                         audio.time_base->denominator;
  const double samples = (seconds * 1.02 + 1.0) * audio.sample_rate * audio.channels;
  const double limit = static_cast<double>(file_size_bytes) * kMostSamplesPerFileByte;
  if (!(samples > 0.0)) return 0;
  return static_cast<std::size_t>(std::min(samples, limit));
}

// The file's size as the file system gives it; 0 when it cannot be read.
std::uint64_t file_size_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// A whole-track buffer (borrowed from `buffers` when given) with room for the track as its
// container states it, within what the file's size can hold.
LentSamples whole_track_buffer(const media_io::OpenedAudio& audio, std::uint64_t file_size_bytes,
                               TrackBuffers* buffers) {
  const std::size_t expected = expected_sample_count(audio, file_size_bytes);
  LentSamples samples(buffers, expected);
  try {
    samples->reserve(expected);
  } catch (const std::bad_alloc&) {
    // Only a head start: the buffer grows as the samples arrive.
  }
  advise_huge_pages(*samples);
  return samples;
}

// Decodes the rest of the track, every sample multiplied by `gain` in f32, and hands each
// packet's samples to `deliver`, which may end the decoding early by answering false; the
// cancel flag is read after every packet. Takes the opened track over.
template <typename Deliver>
Result<void> decode_gained(media_io::OpenedAudio& audio, float gain,
                           const std::atomic<bool>* cancel, const StepObserver& observe,
                           bool decode_ahead, Deliver&& deliver) {
  // Decoding runs on a thread of its own (when the budget allows) while this one takes the
  // samples.
  media_io::DecodeAhead ahead(std::move(audio), media_io::DecodeAhead::kDefaultAheadSamples,
                              decode_ahead);
  for (;;) {
    auto packet = ahead.next();
    if (!packet) return tl::make_unexpected(ProcessorError::media_io(std::move(packet.error())));
    if (!*packet) return {};
    std::vector<float>& samples = **packet;
    std::transform(samples.begin(), samples.end(), samples.begin(),
                   [gain](float sample) { return sample * gain; });
    if constexpr (std::is_same_v<std::invoke_result_t<Deliver, std::span<const float>>, bool>) {
      if (!deliver(std::span<const float>(samples))) return {};  // the taker wants no more
    } else {
      deliver(std::span<const float>(samples));
    }
    observe(ProcessStep::SourcePacketDecoded);
    if (cancel_raised(cancel)) return cancelled_error();
  }
}

// The gained source, whole, and the encode of the first pass when it started before the
// render: alongside the decode (reading the source as it arrived), or ahead of a limited first
// pass (waiting for its samples).
struct GainedSource {
  GainedSource() = default;
  GainedSource(GainedSource&&) = default;
  GainedSource& operator=(GainedSource&&) = default;
  // The encode ends before the samples it reads; a buffer the alongside encoder read goes back
  // to its lender.
  ~GainedSource() {
    first_encode.reset();
    if (alongside_input) *samples = alongside_input->take();
  }

  std::span<const float> gained() const {
    return alongside_input ? alongside_input->whole() : std::span<const float>(*samples);
  }

  LentSamples samples;  // the gained source, unless it is in `alongside_input`
  std::unique_ptr<media_io::StreamedSamples> alongside_input;
  std::unique_ptr<media_io::StreamedSamples> ahead_input;  // supplied by the first pass
  std::unique_ptr<RunningEncode> first_encode;
};

// Decodes the gained source into one buffer while an encoder on a thread of its own encodes
// it from the samples as they arrive: its start-up and the decoding overlap with the
// encoding, which goes on into the render's first pass. No result when no thread could be had.
std::optional<Result<GainedSource>> decode_while_encoding(media_io::OpenedAudio& audio, float gain,
                                                          const EncodeContext& context,
                                                          const StepObserver& observe) {
  GainedSource gained;
  gained.samples = whole_track_buffer(audio, file_size_of(context.source_path), context.buffers);
  gained.alongside_input = std::make_unique<media_io::StreamedSamples>(std::move(*gained.samples));
  media_io::StreamedSamples& streamed = *gained.alongside_input;
  gained.first_encode = std::make_unique<RunningEncode>();
  if (!gained.first_encode->start(context, streamed)) {
    *gained.samples = streamed.take();
    gained.alongside_input.reset();
    return std::nullopt;
  }
  // Whatever ends this scope early (an allocation failure) stops the encoder: `gained` ends.
  auto decoded =
      decode_gained(audio, gain, context.cancel, observe, context.decode_ahead,
                    [&streamed](std::span<const float> samples) { streamed.append(samples); });
  streamed.close();
  if (!decoded || cancel_raised(context.cancel)) {
    gained.first_encode->abandon();
    if (!decoded) return tl::make_unexpected(std::move(decoded.error()));
    return cancelled_error();
  }
  return gained;
}

// Decodes the gained source into one buffer, with `encode_alongside` encoding the output at
// the same time (see decode_while_encoding) where a thread can be had.
Result<GainedSource> decode_and_encode_gained(media_io::OpenedAudio& audio, float gain,
                                              bool encode_alongside, const EncodeContext& context,
                                              const StepObserver& observe) {
  if (encode_alongside) {
    auto alongside = decode_while_encoding(audio, gain, context, observe);
    // Without a thread: decode first, encode later.
    if (alongside) return std::move(*alongside);
  }
  GainedSource gained;
  gained.samples = whole_track_buffer(audio, file_size_of(context.source_path), context.buffers);
  auto decoded =
      decode_gained(audio, gain, context.cancel, observe, context.decode_ahead,
                    [&gained](std::span<const float> samples) {
                      gained.samples->insert(gained.samples->end(), samples.begin(), samples.end());
                    });
  if (!decoded) return tl::make_unexpected(std::move(decoded.error()));
  return gained;
}

// Starts the encoder of a limited first pass before its samples exist: ffmpeg's start-up (it
// loads its libraries and opens the source for its tags) overlaps the decode and the limiter.
void start_encoder_ahead(GainedSource& gained, const EncodeContext& context) {
  gained.ahead_input = std::make_unique<media_io::StreamedSamples>();
  gained.first_encode = std::make_unique<RunningEncode>();
  if (!gained.first_encode->start(context, *gained.ahead_input)) {
    gained.first_encode.reset();
    gained.ahead_input.reset();
  }
}

// The encode-and-measure step of the render: its first pass finishes the encode that started
// before it (handing it its samples when it started ahead), when there was one, and measures
// the output; `encode_override` stands in for every pass.
EncodeAndMeasureStep render_step(GainedSource& gained, const EncodeContext& context,
                                 const EncodeStepOverride& encode_override) {
  EncodeAndMeasureStep step = [&gained, &context, first_pass = true](
                                  std::span<const float> buffer) mutable -> Result<MeasuredOutput> {
    if (std::exchange(first_pass, false) && gained.first_encode) {
      // Encoding already, from these very samples (or from them once supplied).
      if (gained.ahead_input) gained.ahead_input->supply(buffer);
      return gained.first_encode->finish_and_measure();
    }
    return encode_and_measure(context, buffer);
  };
  if (!encode_override) return step;
  return [&encode_override, real = std::move(step)](std::span<const float> buffer) {
    return encode_override(buffer, real);
  };
}

// True when the source is to be read again for each pass rather than held whole: it states
// more samples than the context holds (a source that states none, as many as its size could
// hold).
bool read_per_pass(const media_io::OpenedAudio& audio, const EncodeContext& context) {
  const std::uint64_t file_size = file_size_of(context.source_path);
  const std::size_t expected = expected_sample_count(audio, file_size);
  const double stated = expected != 0 ? static_cast<double>(expected)
                                      : static_cast<double>(file_size) * kMostSamplesPerFileByte;
  return stated > static_cast<double>(context.most_held_samples);
}

// The passes of a render that reads the source again for each: a pass without the limiter
// decodes it as the encoder takes the samples, none of them held; a limited pass holds the
// gained track whole (decoded once for every such pass) and the limiter's output is made as the
// encoder takes it.
class StreamedPasses {
 public:
  StreamedPasses(media_io::OpenedAudio& audio, const EncodeContext& context, float gain,
                 const StepObserver& observe)
      : expected_bytes_(
            std::uint64_t{expected_sample_count(audio, file_size_of(context.source_path))} *
            sizeof(float)),
        audio_(std::move(audio)),
        context_(context),
        gain_(gain),
        observe_(observe) {}

  Result<MeasuredOutput> run(const Compensation& compensation, RenderOutcome& outcome) {
    const bool limited = compensation.none()
                             ? limiter_first(context_.plan)
                             : context_.plan.mode == audio_core::ProcessingMode::MatchTarget;
    if (limited) return run_limited(compensation, outcome);
    std::optional<float> attenuation;
    if (compensation.lowered_db > 0.0) attenuation = attenuation_factor(compensation.lowered_db);
    GainedStream stream(
        {context_.source_path, gain_, attenuation, context_.decode_ahead, context_.cancel},
        std::exchange(audio_, std::nullopt));
    const media_io::StreamedSamples samples(
        [&stream](std::size_t offset, std::span<float> out, const std::atomic<bool>& stop) {
          return stream.produce(offset, out, stop);
        });
    auto measured = encode_and_measure_streamed(context_, samples);
    if (stream.failure()) return tl::make_unexpected(*stream.failure());
    if (!measured) return tl::make_unexpected(std::move(measured.error()));
    if (!stream.total_samples()) return tl::make_unexpected(unread_source_error());
    if (!source_samples_) source_samples_ = *stream.total_samples();
    return measured;
  }

  // The source's samples, as the first pass decoded them.
  std::uint64_t source_samples() const { return source_samples_.value_or(0); }

 private:
  static ProcessorError unread_source_error() {
    // The encoder ended without reading its samples to their end.
    return ProcessorError::io(std::make_error_code(std::errc::io_error));
  }

  // The gained track, decoded whole on the first call into a nameless file on a disk with
  // room for it: beside the output, else in the context's spill folder, else in the system's
  // temporary folder. Never in memory: where none has room, the track fails.
  Result<std::span<const float>> held() {
    if (held_samples_) return *held_samples_;
    for (const fs::path& folder : spill_folders()) {
      auto spilled = SpilledSamples::create(folder, expected_bytes_);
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
    if (!source_samples_) source_samples_ = held_samples_->size();
    return *held_samples_;
  }

  std::vector<fs::path> spill_folders() const {
    std::vector<fs::path> folders{context_.temporary_output_path.parent_path()};
    if (!context_.spill_folder.empty()) folders.push_back(context_.spill_folder);
    std::error_code unknown;
    fs::path system_folder = fs::temp_directory_path(unknown);
    if (!unknown) folders.push_back(std::move(system_folder));
    return folders;
  }

  ProcessorError no_room_error() const {
    const std::string needed =
        expected_bytes_ > 0 ? fmt::format(" ({} MB)", (expected_bytes_ + (1u << 20) - 1) >> 20)
                            : std::string();
    return ProcessorError::io(
        std::make_error_code(std::errc::no_space_on_device),
        fmt::format("No disk has room to keep the track while it is limited{}, beside the "
                    "output or in the application's folder",
                    needed));
  }

  // The opened source, opened again after a pass read it.
  Result<void> open_source() {
    if (audio_) return {};
    auto opened = media_io::open_audio(context_.source_path);
    if (!opened) return tl::make_unexpected(ProcessorError::media_io(std::move(opened.error())));
    audio_.emplace(std::move(*opened));
    return {};
  }

  // Decodes the gained source into `spilled`; none when the file could not be written, as soon
  // as a write fails.
  Result<std::optional<std::span<const float>>> spill(SpilledSamples& spilled) {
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
    auto samples = spilled.samples();
    if (!samples) return std::nullopt;
    return *samples;
  }

  // Lets the held track's pages go once the limiter is `limited` samples into it: what the
  // limiter still reads lies within its look-ahead.
  void limited_up_to(std::size_t limited) {
    if (spilled_ && limited > kKeptBehindSamples) {
      spilled_->let_go_before(limited - kKeptBehindSamples);
    }
  }

  // The safety trim the limiter's output needs (1: none), found by a run whose output goes
  // nowhere: the encoder must have the trimmed samples from the first.
  Result<float> safety_trim(std::span<const float> samples, const TruePeakLimiter& settings) {
    TruePeakLimiter dry = settings;
    std::size_t limited = 0;
    return limit_frames(
        dry, samples,
        [this, &limited](std::span<const float> frames) {
          limited += frames.size();
          limited_up_to(limited);
        },
        context_.cancel);
  }

  // A limited pass: the first limits to the ceiling, a compensation pass to one that much
  // lower (see render_and_verify).
  Result<MeasuredOutput> run_limited(const Compensation& compensation, RenderOutcome& outcome) {
    auto samples = held();
    if (!samples) return tl::make_unexpected(std::move(samples.error()));
    const TruePeakLimiter settings =
        limiter_settings(context_.plan.true_peak_ceiling_dbtp - compensation.lowered_db,
                         context_.source_channels, context_.source_sample_rate);
    auto trim = safety_trim(*samples, settings);
    if (!trim) return tl::make_unexpected(std::move(trim.error()));
    std::optional<float> attenuation;
    if (compensation.attenuated_db > 0.0) {
      attenuation = attenuation_factor(compensation.attenuated_db);
    }
    LimitedStream stream(*samples, settings,
                         *trim != 1.0f ? std::optional<float>(*trim) : std::nullopt, attenuation,
                         context_.cancel, [this](std::size_t limited) { limited_up_to(limited); });
    const media_io::StreamedSamples limited(
        [&stream](std::size_t offset, std::span<float> out, const std::atomic<bool>& stop) {
          return stream.produce(offset, out, stop);
        });
    auto measured = encode_and_measure_streamed(context_, limited);
    if (stream.failure()) return tl::make_unexpected(*stream.failure());
    if (!measured) return tl::make_unexpected(std::move(measured.error()));
    if (!stream.read_whole() || stream.trim_needed()) {
      return tl::make_unexpected(unread_source_error());
    }
    const TruePeakLimiter& limiter = stream.settings();
    const bool first = compensation.none();
    outcome.limiter_applied = first || limiter.limited_frames > 0;
    outcome.max_gain_reduction_db =
        first || limiter.limited_frames > 0 ? limiter.max_gain_reduction_db : 0.0;
    return measured;
  }

  // The bytes the gained track will take in a file, as the source states its length (0: it
  // states none).
  std::uint64_t expected_bytes_;
  std::optional<media_io::OpenedAudio> audio_;  // the opened source, until a pass reads it
  const EncodeContext& context_;
  float gain_;
  const StepObserver& observe_;
  // Samples behind the limiter's output kept in memory.
  static constexpr std::size_t kKeptBehindSamples = std::size_t{1} << 18;

  std::optional<std::uint64_t> source_samples_;
  std::optional<SpilledSamples> spilled_;  // the gained track
  std::optional<std::span<const float>> held_samples_;
};

// The render of a source read again for each pass.
Result<RenderedOutput> render_read_per_pass(media_io::OpenedAudio& audio,
                                            const EncodeContext& context, float gain,
                                            const StepObserver& observe) {
  StreamedPasses passes(audio, context, gain, observe);
  auto outcome = render_passes(context.plan, context.cancel,
                               [&passes](const Compensation& compensation, RenderOutcome& result) {
                                 return passes.run(compensation, result);
                               });
  if (!outcome) return tl::make_unexpected(std::move(outcome.error()));
  RenderedOutput rendered;
  rendered.render = std::move(*outcome);
  rendered.source_frames = frames_of(passes.source_samples(), context.source_channels);
  return rendered;
}

}  // namespace

Result<RenderedOutput> render_gained_source(media_io::OpenedAudio& audio,
                                            const EncodeContext& context, std::string_view suffix,
                                            const StepObserver& observe,
                                            const EncodeStepOverride& encode_override,
                                            const ThreadBudget& budget) {
  const audio_core::ProcessingPlan& plan = context.plan;
  const float gain = static_cast<float>(std::pow(10.0, plan.applied_gain_db / 20.0));
  if (cancel_raised(context.cancel)) return cancelled_error();
  if (!encode_override && read_per_pass(audio, context)) {
    return render_read_per_pass(audio, context, gain, observe);
  }
  // Without the limiter, the first pass encodes the gained samples exactly as they are
  // decoded, so an external encoder can take them while they arrive; the native WAV writer
  // gains nothing from that. With the limiter, the external encoder starts ahead.
  const bool limited_first = limiter_first(plan);
  const bool external_encoder =
      audio_core::ascii_lowercase(suffix) != "." + std::string(kDefaultExtension);
  const bool encode_alongside = budget.alongside && !limited_first && external_encoder;
  auto gained = decode_and_encode_gained(audio, gain, encode_alongside, context, observe);
  if (!gained) return tl::make_unexpected(std::move(gained.error()));
  RenderedOutput rendered;
  const std::span<const float> samples = gained->gained();
  rendered.source_frames = frames_of(samples.size(), context.source_channels);
  if (cancel_raised(context.cancel)) return cancelled_error();
  if (budget.alongside && limited_first && external_encoder && !encode_override) {
    start_encoder_ahead(*gained, context);
  }

  // The gained track is this render's own: a limiter that runs only once may write over it.
  const std::span<float> writable =
      gained->alongside_input ? std::span<float>() : std::span<float>(*gained->samples);
  auto outcome = render_held(plan, samples, context.source_channels, context.source_sample_rate,
                             context.cancel, render_step(*gained, context, encode_override),
                             context.buffers, writable);
  if (!outcome) return tl::make_unexpected(std::move(outcome.error()));
  rendered.render = std::move(*outcome);
  return rendered;
}

}  // namespace corvantis::processor::detail
