#include "corvantis/processor/process_track.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/paths.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/decode_ahead.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/mp3_gain.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/media_io/tags.hpp"
#include "corvantis/processor/render.hpp"
#include "huge_pages.hpp"
#include "measure_output.hpp"
#include "output_commit.hpp"
#include "process_steps.hpp"
#include "render_passes.hpp"
#include "verification_report.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::ProcessingPlan;

constexpr std::string_view kTemporaryPrefix = ".corvantis.tmp.";
constexpr std::size_t kFingerprintCharsInName = 8;
constexpr std::string_view kDefaultExtension = "wav";

bool cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

tl::unexpected<ProcessorError> cancelled_error() {
  return tl::make_unexpected(ProcessorError::cancelled());
}

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

// Whether a directory entry exists at `path` (a dangling link counts).
bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Result<std::string> fingerprint(const fs::path& path) {
  auto digest = media_io::sha256_file_fingerprint(path);
  if (!digest) return tl::make_unexpected(ProcessorError::io(digest.error()));
  return std::move(*digest);
}

Result<fs::path> canonical_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return tl::make_unexpected(ProcessorError::io(error));
  return resolved;
}

ProcessorError same_file_error(std::string_view source_path) {
  return ProcessorError::same_file(
      fmt::format("Destination path resolves to source file: {}", source_path));
}

// The source and destination checks before anything is read or written.
struct CheckedPaths {
  fs::path destination;         // as the plan gives it
  fs::path destination_folder;  // its parent as given, "." when it has none
};

Result<CheckedPaths> check_paths(const ProcessingPlan& plan, std::string_view source_text,
                                 const std::atomic<bool>* cancel) {
  const fs::path source(source_text);
  struct stat source_info {};
  if (::stat(source.c_str(), &source_info) != 0) {
    const std::error_code error = last_os_error();
    // Only a missing file is reported as missing; anything else (no permission, a name
    // too long, a loop of links) is shown as the system reports it.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      return tl::make_unexpected(
          ProcessorError::io(std::make_error_code(std::errc::no_such_file_or_directory),
                             fmt::format("Source file does not exist: {}", source_text)));
    }
    return tl::make_unexpected(ProcessorError::io(error));
  }
  if (cancelled(cancel)) return cancelled_error();

  auto canonical_source = canonical_path(source);
  if (!canonical_source) return tl::make_unexpected(std::move(canonical_source.error()));

  CheckedPaths paths;
  paths.destination = fs::path(plan.destination_path);
  paths.destination_folder = paths.destination.parent_path();
  if (paths.destination_folder.empty()) paths.destination_folder = ".";
  {
    std::error_code error;
    fs::create_directories(paths.destination_folder, error);
    if (error)
      return tl::make_unexpected(ProcessorError::media_io(media_io::MediaIoError::io(error)));
  }
  auto canonical_folder = canonical_path(paths.destination_folder);
  if (!canonical_folder) return tl::make_unexpected(std::move(canonical_folder.error()));

  struct stat destination_info {};
  if (::stat(paths.destination.c_str(), &destination_info) == 0) {
    auto canonical_destination = canonical_path(paths.destination);
    if (!canonical_destination)
      return tl::make_unexpected(std::move(canonical_destination.error()));
    if (*canonical_destination == *canonical_source) {
      return tl::make_unexpected(same_file_error(source_text));
    }
    return tl::make_unexpected(ProcessorError::destination_exists(plan.destination_path));
  }

  // On a case-sensitive folder the source's own name in other letter case does not exist
  // yet; it would still name the source wherever the folder ignores case.
  const auto destination_name =
      audio_core::path_last_component(std::string_view(plan.destination_path));
  const auto source_name = audio_core::path_last_component(source_text);
  if (destination_name && source_name && *canonical_folder == canonical_source->parent_path() &&
      audio_core::ascii_lowercase(*destination_name) == audio_core::ascii_lowercase(*source_name)) {
    return tl::make_unexpected(same_file_error(source_text));
  }
  return paths;
}

std::string temporary_suffix(const ProcessingPlan& plan) {
  const auto extension = audio_core::path_extension(std::string_view(plan.destination_path));
  std::string suffix = ".";
  if (extension && audio_core::is_valid_utf8(*extension)) {
    suffix += *extension;
  } else {
    suffix += kDefaultExtension;
  }
  return suffix;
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

std::uint64_t frames_of(std::uint64_t samples, std::uint16_t channels) {
  return channels == 0 ? 0 : samples / channels;
}

std::int16_t frame_gain_steps(double applied_gain_db) {
  const double steps = std::round(applied_gain_db / media_io::MP3_GAIN_STEP_DB);
  if (std::isnan(steps)) return 0;
  return static_cast<std::int16_t>(std::clamp(steps, -32768.0, 32767.0));
}

// Decodes the rest of the track, counting its samples; the cancel flag is read after
// every packet.
Result<std::uint64_t> count_decoded_samples(media_io::OpenedAudio& audio,
                                            const std::atomic<bool>* cancel,
                                            const detail::StepObserver& observe) {
  std::uint64_t samples = 0;
  for (;;) {
    auto packet = media_io::decode_next_packet(audio);
    if (!packet) return tl::make_unexpected(ProcessorError::media_io(std::move(packet.error())));
    if (!*packet) return samples;
    samples += (*packet)->size();
    observe(detail::ProcessStep::SourcePacketDecoded);
    if (cancelled(cancel)) return cancelled_error();
  }
}

// Raises `stop` and runs `also` when the scope is left by an exception; a normal return
// leaves both alone.
template <typename Also>
class StopOnExit {
 public:
  StopOnExit(std::atomic<bool>& stop, Also also)
      : stop_(stop), also_(std::move(also)), exceptions_(std::uncaught_exceptions()) {}
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  ~StopOnExit() {
    if (std::uncaught_exceptions() == exceptions_) return;
    stop_.store(true);
    also_();
  }

 private:
  std::atomic<bool>& stop_;
  Also also_;
  int exceptions_;
};

// Waits for work running on another thread, raising its `stop` flag as soon as the caller's
// cancel flag is seen raised, and gives its result.
template <typename T>
T wait_passing_on_cancel(std::future<T>& work, const std::atomic<bool>* cancel,
                         std::atomic<bool>& stop) {
  while (work.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (cancelled(cancel)) stop.store(true);
  }
  return work.get();
}

// Writes the frame-gained output and measures it on a thread of its own while this one
// counts the source's samples (the observer and the cancel flag as in
// `count_decoded_samples`), and gives both. Errors are those of the three steps done one
// after the other: writing, counting, measuring.
Result<std::pair<std::uint64_t, detail::MeasuredOutput>> frame_gain_while_counting(
    media_io::OpenedAudio& audio, const fs::path& source, const fs::path& output,
    std::int16_t steps, const std::atomic<bool>* cancel, const detail::StepObserver& observe) {
  // Raised when the caller's flag is, or when counting failed and the output is moot.
  std::atomic<bool> stop{false};
  // Set by the output's step when writing it failed.
  bool write_failed = false;
  const auto write_and_measure = [&source, &output, steps,
                                  &write_failed](const std::atomic<bool>* flag) {
    auto applied = media_io::apply_mp3_frame_gain(source, output, steps, flag);
    if (!applied) {
      write_failed = true;
      return Result<detail::MeasuredOutput>(
          tl::make_unexpected(ProcessorError::from_media_io(std::move(applied.error()))));
    }
    return detail::measure_output(output, flag);
  };
  std::future<Result<detail::MeasuredOutput>> measuring;
  try {
    measuring = std::async(std::launch::async,
                           [&write_and_measure, &stop] { return write_and_measure(&stop); });
  } catch (const std::system_error&) {
    // No thread to be had: one after the other.
  }
  if (!measuring.valid()) {
    auto measured = write_and_measure(cancel);
    if (!measured && write_failed) return tl::make_unexpected(std::move(measured.error()));
    auto samples = count_decoded_samples(audio, cancel, observe);
    if (!samples) return tl::make_unexpected(std::move(samples.error()));
    if (cancelled(cancel)) return cancelled_error();
    if (!measured) return tl::make_unexpected(std::move(measured.error()));
    return std::pair{*samples, std::move(*measured)};
  }

  // An early end of this scope (an allocation failure) stops the other thread before the
  // future's destructor waits for it.
  const StopOnExit stop_measuring(stop, [] {});
  auto samples = count_decoded_samples(audio, cancel, observe);
  if (!samples || cancelled(cancel)) stop.store(true);
  auto measured = wait_passing_on_cancel(measuring, cancel, stop);
  if (!measured && write_failed) {
    // A write that failed on its own came first; one stopped by this thread did not.
    if (measured.error().kind() != ProcessorError::Kind::Cancelled) {
      return tl::make_unexpected(std::move(measured.error()));
    }
    if (cancelled(cancel)) return cancelled_error();
  }
  if (!samples) return tl::make_unexpected(std::move(samples.error()));
  if (cancelled(cancel)) return cancelled_error();
  if (!measured) return tl::make_unexpected(std::move(measured.error()));
  return std::pair{*samples, std::move(*measured)};
}

// Decodes the rest of the track, every sample multiplied by `gain` in f32, and hands each
// packet's samples to `deliver`; the cancel flag is read after every packet. Takes the
// opened track over.
template <typename Deliver>
Result<void> decode_gained(media_io::OpenedAudio& audio, float gain,
                           const std::atomic<bool>* cancel, const detail::StepObserver& observe,
                           Deliver&& deliver) {
  // Decoding runs on a thread of its own while this one takes the samples.
  media_io::DecodeAhead ahead(std::move(audio));
  for (;;) {
    auto packet = ahead.next();
    if (!packet) return tl::make_unexpected(ProcessorError::media_io(std::move(packet.error())));
    if (!*packet) return {};
    std::vector<float>& samples = **packet;
    std::transform(samples.begin(), samples.end(), samples.begin(),
                   [gain](float sample) { return sample * gain; });
    deliver(std::span<const float>(samples));
    observe(detail::ProcessStep::SourcePacketDecoded);
    if (cancelled(cancel)) return cancelled_error();
  }
}

// A whole-track buffer with room for the track as its container states it, within what
// the file's size can hold.
std::vector<float> whole_track_buffer(const media_io::OpenedAudio& audio,
                                      std::uint64_t file_size_bytes) {
  std::vector<float> samples;
  try {
    samples.reserve(expected_sample_count(audio, file_size_bytes));
  } catch (const std::bad_alloc&) {
    // Only a head start: the buffer grows as the samples arrive.
  }
  detail::advise_huge_pages(samples);
  return samples;
}

// The gained source, whole, and with a first encode of it into `output` that ran while the
// source was decoded (no result when it could not run alongside).
struct GainedSource {
  std::vector<float> samples;
  std::optional<media_io::Result<void>> encoded;
};

// Decodes the gained source into one buffer. With `encode_alongside`, the output is encoded
// at the same time, from the samples as they arrive, by an encoder on a thread of its own:
// its start-up and the decoding overlap with the encoding.
Result<GainedSource> decode_and_encode_gained(media_io::OpenedAudio& audio, float gain,
                                              bool encode_alongside, const EncodeContext& context,
                                              const detail::StepObserver& observe) {
  const std::atomic<bool>* cancel = context.cancel;
  GainedSource gained;
  if (encode_alongside) {
    media_io::StreamedSamples streamed(
        whole_track_buffer(audio, file_size_of(context.source_path)));
    // Raised when the caller's flag is, or when decoding failed and the encode is moot.
    std::atomic<bool> stop{false};
    std::future<media_io::Result<void>> encoding;
    try {
      encoding = std::async(std::launch::async, [&context, &streamed, &stop] {
        return media_io::encode_output(context.temporary_output_path, context.source_path, streamed,
                                       context.source_channels, context.source_sample_rate,
                                       context.source_track_info,
                                       context.plan.neutralize_replaygain, &stop, {});
      });
    } catch (const std::system_error&) {
      // No thread to be had: decode first, encode later.
    }
    if (encoding.valid()) {
      // Whatever ends this scope early (an allocation failure) stops the encoder and ends
      // its input, so that waiting for it in the future's destructor cannot hang.
      const StopOnExit stop_encoder(stop, [&streamed] { streamed.close(); });
      auto decoded =
          decode_gained(audio, gain, cancel, observe,
                        [&streamed](std::span<const float> samples) { streamed.append(samples); });
      streamed.close();
      if (!decoded || cancelled(cancel)) stop.store(true);
      auto encoded = wait_passing_on_cancel(encoding, cancel, stop);
      if (!decoded) return tl::make_unexpected(std::move(decoded.error()));
      if (cancelled(cancel)) return cancelled_error();
      gained.samples = streamed.take();
      gained.encoded = std::move(encoded);
      return gained;
    }
  }
  gained.samples = whole_track_buffer(audio, file_size_of(context.source_path));
  auto decoded =
      decode_gained(audio, gain, cancel, observe, [&gained](std::span<const float> samples) {
        gained.samples.insert(gained.samples.end(), samples.begin(), samples.end());
      });
  if (!decoded) return tl::make_unexpected(std::move(decoded.error()));
  return gained;
}

void compare_tags_of(const fs::path& source, const fs::path& output, bool neutralize,
                     detail::GatheredResults& gathered) {
  auto source_tags = media_io::read_tags(source);
  if (!source_tags) {
    gathered.tag_comparison = media_io::TagComparison::CriticalLoss;
    gathered.tag_read_failure =
        fmt::format("Source metadata read failed: {}", source_tags.error().to_string());
    return;
  }
  auto output_tags = media_io::read_tags(output);
  if (!output_tags) {
    gathered.tag_comparison = media_io::TagComparison::CriticalLoss;
    gathered.tag_read_failure =
        fmt::format("Output metadata read failed: {}", output_tags.error().to_string());
    return;
  }
  gathered.tag_comparison = media_io::compare_tags(*source_tags, *output_tags, neutralize);
}

}  // namespace

std::string processor_version() {
  return std::string(audio_core::kEngineVersion);
}

Result<audio_core::OutputVerification> process_track_entry(const ProcessingPlan& plan,
                                                           std::string_view source_path,
                                                           const std::atomic<bool>* cancel) {
  return process_track(plan, source_path, cancel);
}

Result<audio_core::OutputVerification> process_track(const ProcessingPlan& plan,
                                                     std::string_view source_path,
                                                     const std::atomic<bool>* cancel) {
  return detail::process_track_observed(plan, source_path, cancel, [](detail::ProcessStep) {});
}

namespace detail {
namespace {

Result<audio_core::OutputVerification> process_track_steps(
    const ProcessingPlan& plan, std::string_view source_path, const std::atomic<bool>* cancel,
    const StepObserver& observe, const EncodeStepOverride& encode_override) {
  auto paths = check_paths(plan, source_path, cancel);
  if (!paths) return tl::make_unexpected(std::move(paths.error()));
  observe(ProcessStep::PathsChecked);
  const fs::path source(source_path);

  GatheredResults gathered;
  {
    auto digest = fingerprint(source);
    if (!digest) return tl::make_unexpected(std::move(digest.error()));
    gathered.source_fingerprint = std::move(*digest);
  }
  std::optional<media_io::OpenedAudio> opened;
  {
    auto result = media_io::open_audio(source);
    if (!result) return tl::make_unexpected(ProcessorError::media_io(std::move(result.error())));
    opened.emplace(std::move(*result));
  }
  media_io::OpenedAudio& audio = *opened;
  const std::uint16_t channels = audio.channels;
  const std::uint32_t sample_rate = audio.sample_rate;
  const media_io::TrackInfo track_info = media_io::probe_track_info(source, audio);

  const std::string suffix = temporary_suffix(plan);
  auto temporary = TemporaryOutput::create(
      paths->destination_folder,
      std::string(kTemporaryPrefix) +
          gathered.source_fingerprint.substr(0, kFingerprintCharsInName) + ".",
      suffix);
  if (!temporary) return tl::make_unexpected(ProcessorError::io(temporary.error()));
  const fs::path& output = temporary->path();
  observe(ProcessStep::TemporaryCreated);
  if (cancelled(cancel)) return cancelled_error();

  const bool frame_gain = plan.selected_path == audio_core::ProcessingPath::LossyFrameGain &&
                          audio_core::ascii_lowercase(suffix) == ".mp3";
  if (frame_gain) {
    // The output is written and measured on a thread of its own while this one counts the
    // source's samples: the two decodes are independent.
    auto both = frame_gain_while_counting(audio, source, output,
                                          frame_gain_steps(plan.applied_gain_db), cancel, observe);
    if (!both) return tl::make_unexpected(std::move(both.error()));
    auto& [samples, measured] = *both;
    gathered.source_frames = frames_of(samples, channels);
    gathered.output_analysis = std::move(measured.analysis);
    gathered.output_frames = frames_of(measured.sample_count, measured.channels);
    gathered.frame_gain_applied = true;
  } else {
    const float gain = static_cast<float>(std::pow(10.0, plan.applied_gain_db / 20.0));
    if (cancelled(cancel)) return cancelled_error();

    EncodeContext context;
    context.cancel = cancel;
    context.temporary_output_path = output;
    context.source_path = source;
    context.source_channels = channels;
    context.source_sample_rate = sample_rate;
    context.source_track_info = track_info;
    context.plan = plan;
    // Without the limiter, the first pass encodes the gained samples exactly as they are
    // decoded, so an external encoder can take them while they arrive; the native WAV writer
    // gains nothing from that.
    const bool limiter_first = plan.mode == audio_core::ProcessingMode::MatchTarget &&
                               plan.requested_gain_db > plan.gain_achievable_without_limiting_db;
    const bool encode_alongside = !limiter_first && audio_core::ascii_lowercase(suffix) !=
                                                        "." + std::string(kDefaultExtension);
    auto gained = decode_and_encode_gained(audio, gain, encode_alongside, context, observe);
    if (!gained) return tl::make_unexpected(std::move(gained.error()));
    const std::vector<float>& samples = gained->samples;
    gathered.source_frames = frames_of(samples.size(), channels);
    if (cancelled(cancel)) return cancelled_error();

    bool first_pass = true;
    auto encode_and_measure_step =
        [&](std::span<const float> buffer) -> Result<detail::MeasuredOutput> {
      if (std::exchange(first_pass, false) && gained->encoded) {
        // Encoded already, from these very samples.
        if (!*gained->encoded) {
          return tl::make_unexpected(
              ProcessorError::from_media_io(std::move(gained->encoded->error())));
        }
        if (cancelled(cancel)) return cancelled_error();
        return detail::measure_output(output, cancel);
      }
      return detail::encode_and_measure_counted(context, buffer);
    };
    detail::EncodeAndMeasureStep step = encode_and_measure_step;
    if (encode_override) {
      step = [&encode_override, real = step](std::span<const float> buffer) {
        return encode_override(buffer, real);
      };
    }
    auto outcome = detail::render_passes(plan, samples, channels, sample_rate, cancel, step);
    if (!outcome) return tl::make_unexpected(std::move(outcome.error()));
    gathered.output_analysis = std::move(outcome->output_analysis);
    gathered.limiter_applied = outcome->limiter_applied;
    gathered.max_gain_reduction_db = outcome->max_gain_reduction_db;
    gathered.render_warnings = std::move(outcome->render_warnings);
    gathered.output_frames = frames_of(outcome->output_sample_count, outcome->output_channels);
  }
  // The decoder of the source is no longer needed.
  opened.reset();
  observe(ProcessStep::Rendered);

  if (cancelled(cancel)) return cancelled_error();
  // The measurement fingerprinted and decoded the file whole, and nothing has written to
  // it since: its digest and frame count are the output's.
  gathered.output_fingerprint = gathered.output_analysis.source_fingerprint;
  compare_tags_of(source, output, plan.neutralize_replaygain, gathered);

  const double peak =
      gathered.output_analysis.true_peak_dbtp.value_or(std::numeric_limits<double>::quiet_NaN());
  if (!std::isfinite(peak) || peak > plan.true_peak_ceiling_dbtp + kTruePeakToleranceDb) {
    return tl::make_unexpected(true_peak_failure_error(peak, plan.true_peak_ceiling_dbtp));
  }

  {
    auto digest = fingerprint(source);
    if (!digest) return tl::make_unexpected(std::move(digest.error()));
    if (*digest != gathered.source_fingerprint) {
      return tl::make_unexpected(ProcessorError::verification(
          "CRITICAL: Source file content was modified during processing! Aborting commit."));
    }
  }

  observe(ProcessStep::Verified);

  if (cancelled(cancel)) return cancelled_error();
  if (entry_exists(paths->destination)) {
    return tl::make_unexpected(ProcessorError::destination_exists(plan.destination_path));
  }
  observe(ProcessStep::BeforeRename);
  if (const std::error_code error = temporary->commit(paths->destination)) {
    // Only a destination that is there now was in the way; any other failure (no
    // permission, a full disk, another file system) is shown as it is.
    if (error == std::errc::file_exists || entry_exists(paths->destination)) {
      return tl::make_unexpected(ProcessorError::destination_exists(plan.destination_path));
    }
    return tl::make_unexpected(ProcessorError::io(error));
  }
  observe(ProcessStep::Committed);

  {
    auto digest = fingerprint(source);
    if (!digest) return tl::make_unexpected(std::move(digest.error()));
    if (*digest != gathered.source_fingerprint) {
      return tl::make_unexpected(ProcessorError::verification(
          "CRITICAL: Source file was modified after rename! Source immutability violated."));
    }
  }

  return build_output_verification(plan, std::move(gathered));
}

}  // namespace

Result<audio_core::OutputVerification> process_track_observed(
    const ProcessingPlan& plan, std::string_view source_path, const std::atomic<bool>* cancel,
    const StepObserver& observe, const EncodeStepOverride& encode_override) {
  // Memory that cannot be had fails this track like any other error: the unwinding removes
  // the temporary output and ends every thread the steps started.
  try {
    return process_track_steps(plan, source_path, cancel, observe, encode_override);
  } catch (const std::bad_alloc&) {
    return tl::make_unexpected(
        ProcessorError::io(std::make_error_code(std::errc::not_enough_memory)));
  }
}

}  // namespace detail
}  // namespace corvantis::processor
