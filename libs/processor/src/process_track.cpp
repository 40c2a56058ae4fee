#include "corvantis/processor/process_track.hpp"

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/heard_frames.hpp"
#include "corvantis/media_io/output_format.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/media_io/tags.hpp"
#include "corvantis/processor/render.hpp"
#include "destination_checks.hpp"
#include "output_commit.hpp"
#include "process_steps.hpp"
#include "render_branches.hpp"
#include "verification_report.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::cancel_raised;
using audio_core::ProcessingPlan;

constexpr std::string_view kTemporaryPrefix = ".corvantis.tmp.";
constexpr std::size_t kFingerprintCharsInName = 8;

Result<std::string> fingerprint(const fs::path& path) {
  auto digest = media_io::sha256_file_fingerprint(path);
  if (!digest) return tl::make_unexpected(ProcessorError::io(digest.error()));
  return std::move(*digest);
}

// The source's digest is still `expected`; `changed_text` is the error when it is not.
Result<void> check_source_unchanged(const fs::path& source, const std::string& expected,
                                    std::string_view changed_text) {
  auto digest = fingerprint(source);
  if (!digest) return tl::make_unexpected(std::move(digest.error()));
  if (*digest != expected) {
    return tl::make_unexpected(ProcessorError::verification(std::string(changed_text)));
  }
  return {};
}

// The opened source, and its track as the encoder needs it described (with the frames its
// players give back, read once here for the encode and the verification).
struct OpenedSource {
  std::optional<media_io::OpenedAudio> audio;  // reset once the output is rendered
  media_io::TrackInfo track_info;
};

Result<OpenedSource> open_source(const fs::path& source) {
  auto opened = media_io::open_audio(source);
  if (!opened) return tl::make_unexpected(ProcessorError::media_io(std::move(opened.error())));
  // What the source states of its timing decides what the output is encoded from; a statement
  // that cannot be honoured fails the track here, before anything is written.
  auto track_info = media_io::probe_track_info(source, *opened);
  if (!track_info) {
    return tl::make_unexpected(ProcessorError::media_io(std::move(track_info.error())));
  }
  OpenedSource result;
  result.audio.emplace(std::move(*opened));
  result.track_info = std::move(*track_info);
  return result;
}

// The temporary output beside the destination, named after the source's digest.
Result<detail::TemporaryOutput> create_temporary(const ProcessingPlan& plan,
                                                 const detail::CheckedPaths& paths,
                                                 const std::string& source_fingerprint,
                                                 const std::atomic<bool>* cancel) {
  auto temporary = detail::TemporaryOutput::create(
      paths.destination_folder,
      std::string(kTemporaryPrefix) + source_fingerprint.substr(0, kFingerprintCharsInName) + ".",
      detail::temporary_suffix(plan), cancel);
  if (!temporary && temporary.error() == std::errc::operation_canceled) return cancelled_error();
  if (!temporary) return tl::make_unexpected(ProcessorError::io(temporary.error()));
  return std::move(*temporary);
}

// Compares the output's tags with the source's, and notes ReplayGain values the output still
// carries once its level was changed: they describe the source, and a player reading them would
// apply the old gain on top of the new level. The frame gain's copy keeps the source's tags
// themselves: there every item of them is compared, not only those the summary holds.
void compare_tags_of(const fs::path& source, const fs::path& output, const ProcessingPlan& plan,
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
  gathered.tag_comparison =
      media_io::compare_tags(*source_tags, *output_tags, plan.neutralize_replaygain);
  if (gathered.frame_gain_applied) {
    const auto items = media_io::compare_mp3_tag_items(source, output, plan.neutralize_replaygain);
    if (items && *items > gathered.tag_comparison) gathered.tag_comparison = *items;
  }
  const bool level_changed =
      plan.applied_gain_db != 0.0 || gathered.limiter_applied || !gathered.render_warnings.empty();
  gathered.replaygain_outdated = level_changed && output_tags->has_existing_replay_gain;
}

// Writes the output along the plan's branch: the frame gain of an MP3 stream named so, else the
// render of the gained source in the format output_format gives its copy.
Result<detail::RenderedOutput> render_output(
    const ProcessingPlan& plan, const fs::path& source, OpenedSource& opened,
    const fs::path& output, const std::atomic<bool>* cancel, const detail::StepObserver& observe,
    const detail::EncodeStepOverride& encode_override, const detail::ThreadBudget& budget,
    TrackBuffers* buffers, std::size_t most_held_samples, const fs::path& spill_folder,
    media_io::EncodedTiming& encoded) {
  const media_io::OutputFormat format =
      media_io::output_format(opened.track_info, media_io::output_extension(output));
  const bool frame_gain = plan.selected_path == audio_core::ProcessingPath::LossyFrameGain &&
                          format.frame_gain_possible;
  media_io::OpenedAudio& audio = *opened.audio;
  if (frame_gain) {
    // The edit counts the source's frames from their headers; one decode, the output's,
    // measures it.
    return detail::render_frame_gained(audio, source, output, plan, cancel, observe, budget,
                                       buffers);
  }
  EncodeContext context;
  context.cancel = cancel;
  context.temporary_output_path = output;
  context.source_path = source;
  context.source_channels = audio.channels;
  context.source_sample_rate = audio.sample_rate;
  context.source_track_info = opened.track_info;
  context.plan = plan;
  context.decode_ahead = budget.decode_ahead;
  context.measure_while_written = budget.alongside;
  context.buffers = buffers;
  context.most_held_samples = most_held_samples;
  context.spill_folder = spill_folder;
  context.encoded_timing = &encoded;
  auto rendered = detail::render_gained_source(audio, context, observe, encode_override, budget);
  if (rendered) rendered->written = format.encoding;
  return rendered;
}

// What the render left, in the record's terms; the lengths are heard_lengths'.
void gather_rendered(detail::RenderedOutput& rendered, detail::GatheredResults& gathered) {
  gathered.frame_gain_applied = rendered.frame_gain_applied;
  gathered.written = rendered.written;
  gathered.source_damage = rendered.source_damage;
  gathered.output_analysis = std::move(rendered.render.output_analysis);
  gathered.limiter_applied = rendered.render.limiter_applied;
  gathered.max_gain_reduction_db = rendered.render.max_gain_reduction_db;
  gathered.render_warnings = std::move(rendered.render.render_warnings);
}

// The source's and the output's heard frames: their decoded frames less what each states as
// encoder delay and padding, the source's read before it was decoded, the output's as its
// encode wrote and read them back. The frame gain's output holds the source's own stream,
// decoded once: it plays what the source plays.
void heard_lengths(const media_io::TrackInfo& source, const media_io::EncodedTiming& encoded,
                   const detail::RenderedOutput& rendered, detail::GatheredResults& gathered) {
  const std::uint64_t output_decoded =
      detail::frames_of(rendered.render.output_sample_count, rendered.render.output_channels);
  if (rendered.frame_gain_applied) {
    gathered.output_frames = media_io::heard_frames(source.playable_range, output_decoded);
    gathered.source_frames = gathered.output_frames;
    return;
  }
  if (rendered.source_frames) {
    gathered.source_frames = media_io::heard_frames(source.playable_range, *rendered.source_frames);
  }
  gathered.output_frames = encoded.heard_frames(output_decoded);
}

// An output that plays shorter or longer than its source by more than one frame of its codec
// lost sound or gained some, which no encoder's padding explains.
Result<void> check_heard_length(const media_io::EncodedTiming& encoded,
                                const detail::GatheredResults& gathered) {
  if (!gathered.source_frames) return {};
  const std::uint64_t source_frames = *gathered.source_frames;
  const std::uint64_t output_frames = gathered.output_frames;
  const std::uint64_t apart =
      source_frames > output_frames ? source_frames - output_frames : output_frames - source_frames;
  if (apart <= encoded.codec_frame_frames) return {};
  return tl::make_unexpected(ProcessorError::verification(
      fmt::format("Sample duration discrepancy: source {} frames, output {} frames", source_frames,
                  output_frames)));
}

// The checks of the written output: its length against the source's, its tags against the
// source's, its true peak against the ceiling, and the source still as it was read.
Result<void> verify_output(const ProcessingPlan& plan, const fs::path& source,
                           const fs::path& output, const media_io::EncodedTiming& encoded,
                           detail::GatheredResults& gathered) {
  if (auto whole = check_heard_length(encoded, gathered); !whole) return whole;
  // The measurement fingerprinted and decoded the file whole, and nothing has written to
  // it since: its digest and frame count are the output's.
  gathered.output_fingerprint = gathered.output_analysis.source_fingerprint;
  compare_tags_of(source, output, plan, gathered);

  const double peak =
      gathered.output_analysis.true_peak_dbtp.value_or(std::numeric_limits<double>::quiet_NaN());
  if (!std::isfinite(peak) || peak > plan.true_peak_ceiling_dbtp + kTruePeakToleranceDb) {
    return tl::make_unexpected(true_peak_failure_error(peak, plan.true_peak_ceiling_dbtp));
  }
  return check_source_unchanged(
      source, gathered.source_fingerprint,
      "CRITICAL: Source file content was modified during processing! Aborting commit.");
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

Result<audio_core::OutputVerification> process_track_entry(const ProcessingPlan& plan,
                                                           std::string_view source_path,
                                                           const std::atomic<bool>* cancel,
                                                           const ProcessOptions& options) {
  return process_track(plan, source_path, cancel, options);
}

Result<audio_core::OutputVerification> process_track(const ProcessingPlan& plan,
                                                     std::string_view source_path,
                                                     const std::atomic<bool>* cancel) {
  return process_track(plan, source_path, cancel, ProcessOptions{});
}

Result<audio_core::OutputVerification> process_track(const ProcessingPlan& plan,
                                                     std::string_view source_path,
                                                     const std::atomic<bool>* cancel,
                                                     const ProcessOptions& options) {
  return detail::process_track_observed(
      plan, source_path, cancel, [](detail::ProcessStep) {}, {}, options);
}

namespace detail {
namespace {

Result<audio_core::OutputVerification> process_track_steps(
    const ProcessingPlan& plan, std::string_view source_path, const std::atomic<bool>* cancel,
    const StepObserver& observe, const EncodeStepOverride& encode_override,
    const ProcessOptions& options) {
  auto paths = check_paths(plan, source_path, cancel);
  if (!paths) return tl::make_unexpected(std::move(paths.error()));
  observe(ProcessStep::PathsChecked);
  const fs::path source(source_path);

  GatheredResults gathered;
  auto digest = fingerprint(source);
  if (!digest) return tl::make_unexpected(std::move(digest.error()));
  gathered.source_fingerprint = std::move(*digest);
  auto opened = open_source(source);
  if (!opened) return tl::make_unexpected(std::move(opened.error()));
  auto temporary = create_temporary(plan, *paths, gathered.source_fingerprint, cancel);
  if (!temporary) return tl::make_unexpected(std::move(temporary.error()));
  observe(ProcessStep::TemporaryCreated);
  if (cancel_raised(cancel)) return cancelled_error();

  media_io::EncodedTiming encoded;
  auto rendered = render_output(plan, source, *opened, temporary->path(), cancel, observe,
                                encode_override, budget_of(options), options.buffers,
                                options.most_held_samples, options.spill_folder, encoded);
  if (!rendered) return tl::make_unexpected(std::move(rendered.error()));
  heard_lengths(opened->track_info, encoded, *rendered, gathered);
  gather_rendered(*rendered, gathered);
  // The decoder of the source is no longer needed.
  opened->audio.reset();
  observe(ProcessStep::Rendered);

  if (cancel_raised(cancel)) return cancelled_error();
  if (auto verified = verify_output(plan, source, temporary->path(), encoded, gathered);
      !verified) {
    return tl::make_unexpected(std::move(verified.error()));
  }
  observe(ProcessStep::Verified);
  auto verification = build_output_verification(plan, std::move(gathered));
  if (options.before_commit) options.before_commit(verification);

  if (auto committed = commit_output(*temporary, *paths, plan, cancel, observe); !committed) {
    return tl::make_unexpected(std::move(committed.error()));
  }
  if (auto unchanged = check_source_unchanged(
          source, verification.source_fingerprint,
          "CRITICAL: Source file was modified after rename! Source immutability violated.");
      !unchanged) {
    return tl::make_unexpected(std::move(unchanged.error()));
  }
  return verification;
}

}  // namespace
}  // namespace detail

Result<audio_core::OutputVerification> detail::process_track_observed(
    const ProcessingPlan& plan, std::string_view source_path, const std::atomic<bool>* cancel,
    const StepObserver& observe, const EncodeStepOverride& encode_override,
    const ProcessOptions& options) {
  // Memory that cannot be had fails this track like any other error: the unwinding removes
  // the temporary output and ends every thread the steps started.
  try {
    return process_track_steps(plan, source_path, cancel, observe, encode_override, options);
  } catch (const std::bad_alloc&) {
    return tl::make_unexpected(
        ProcessorError::io(std::make_error_code(std::errc::not_enough_memory)));
  }
}

}  // namespace corvantis::processor
