/*
 * Encodes decoded float samples into an output file. WAV goes to a native writer; FLAC, AIFF, MP3,
 * M4A and AAC go to an ffmpeg child that reads raw samples on its stdin. encode_from picks the
 * format, finds ffmpeg and an AAC encoder, and builds an ordered list of attempts; run_attempts
 * then runs one ffmpeg per attempt until one succeeds. Each run is an FfmpegRun holding the
 * child's pid, a writer thread feeding stdin and a reader thread collecting stderr. The child must
 * be reaped and both threads joined before their report is read. After success, an M4A made from
 * another source gets that source's metadata copied, and the written timing is stated from the fed
 * frame counts.
 */
#include "corvantis/media_io/encode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/paths.hpp"
#include "corvantis/media_io/ffmpeg_discovery.hpp"
#include "corvantis/media_io/flac_samples.hpp"
#include "corvantis/media_io/output_format.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/media_io/wav_samples_as_read.hpp"
#include "corvantis/media_io/wav_writer.hpp"
#include "ffmpeg/encoder_feed.hpp"
#include "ffmpeg/ffmpeg_encode.hpp"
#include "ffmpeg/subprocess.hpp"
#include "mp4/mp4_meta.hpp"

namespace corvantis::media_io {
namespace detail {

// The source becomes a second ffmpeg input (tags, cover) only when it can be stat'ed and its path
// differs from the output's; paths are compared as paths, not as files.
bool use_second_input(const std::filesystem::path& source, const std::filesystem::path& output) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return false;
  return source != output;
}

// Attempts run in order, preferred encoder first. For "m4a" with encoder "x" and a second input,
// the list is x/copy, x/mjpeg, aac/copy, aac/mjpeg. Raw "aac" output carries no cover, so it gets
// no mjpeg retry. When the encoder already is "aac", there are no aac retries.
std::vector<EncodeAttempt> encode_attempts(std::string_view extension, bool aac_output,
                                           std::string_view encoder, bool second_input) {
  const bool cover_fallback = second_input && extension != "aac";
  std::vector<EncodeAttempt> attempts{{std::string(encoder), "copy"}};
  if (cover_fallback) attempts.push_back({std::string(encoder), "mjpeg"});
  if (aac_output && encoder != "aac") {
    attempts.push_back({"aac", "copy"});
    if (cover_fallback) attempts.push_back({"aac", "mjpeg"});
  }
  return attempts;
}

// The "file:" prefix makes ffmpeg read the name as a local path even if it contains a colon.
std::string ffmpeg_file_argument(const std::filesystem::path& file) {
  return "file:" + file.string();
}

namespace {

bool high_bit_depth(const TrackInfo& info) {
  return info.bits_per_sample && *info.bits_per_sample >= 24;
}

// A float source gives f32be whatever its depth. An unknown depth counts as 16, so 16 or 20 bits
// gives s16be, 24 gives s24be, and 32 gives s32be.
std::string aiff_sample_codec(const TrackInfo& info) {
  if (info.is_float) return "pcm_f32be";
  const unsigned bits = info.bits_per_sample.value_or(16);
  if (bits < 24) return "pcm_s16be";
  if (bits < 32) return "pcm_s24be";
  return "pcm_s32be";
}

void append(std::vector<std::string>& args, std::vector<std::string> more) {
  for (auto& arg : more) args.push_back(std::move(arg));
}

}  // namespace

// The format of the raw stdin stream must match what the writer sends: floats for every non-FLAC
// output, and for FLAC integers sized by flac_output_bits (24 goes in 32-bit words).
std::string_view pipe_sample_format(std::string_view extension, const TrackInfo& track_info) {
  if (extension != "flac") return "f32le";
  return flac_output_bits(track_info) == 24 ? "s32le" : "s16le";
}

std::vector<std::string> ffmpeg_encode_arguments(const EncodeCommand& command,
                                                 const EncodeAttempt& attempt) {
  const std::string_view ext = command.format.container;
  // A raw pipe has no header, so -f, -ar and -ac must describe the samples before "-i pipe:0". The
  // pipe is input 0.
  std::vector<std::string> args{"-y",
                                "-hide_banner",
                                "-loglevel",
                                "error",
                                "-f",
                                std::string(pipe_sample_format(ext, command.track_info)),
                                "-ar",
                                std::to_string(command.sample_rate),
                                "-ac",
                                std::to_string(command.channels),
                                "-thread_queue_size",
                                std::to_string(kPipeInputQueuePackets),
                                "-i",
                                "pipe:0"};
  // The source is input 1: audio comes only from the pipe and metadata from the source. For
  // non-AAC outputs, "1:v?" takes the cover only if there is one, and -dn/-sn drop data and
  // subtitle streams.
  if (command.second_input) {
    append(args, {"-i", ffmpeg_file_argument(command.source)});
    if (ext == "aac") {
      append(args, {"-map", "0:a", "-map_metadata", "1"});
    } else {
      append(args, {"-map", "0:a", "-map", "1:v?", "-c:v", attempt.cover_codec, "-dn", "-sn"});
      if (ext == "m4a") append(args, {"-disposition:v:0", "attached_pic"});
      append(args, {"-map_metadata", "1"});
    }
  }
  const TrackInfo& info = command.track_info;
  if (ext == "flac") {
    // At 24 bits and above, samples go in 32-bit containers with 24 real bits, matching the s32le
    // pipe format chosen above.
    if (high_bit_depth(info)) {
      append(args, {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"});
    } else {
      append(args, {"-c:a", "flac", "-sample_fmt", "s16"});
    }
  } else if (ext == "aiff" || ext == "aif") {
    // The AIFF muxer keeps only the title unless it writes its ID3v2 chunk.
    append(args, {"-c:a", aiff_sample_codec(info), "-write_id3v2", "1"});
  } else if (ext == "mp3") {
    append(args, mp3_encoder_args(info));
  } else if (ext == "m4a") {
    if (is_alac_codec(info.codec)) {
      if (high_bit_depth(info)) {
        append(args, {"-c:a", "alac", "-sample_fmt", "s32p", "-bits_per_raw_sample", "24"});
      } else {
        append(args, {"-c:a", "alac", "-sample_fmt", "s16p"});
      }
    } else {
      append(args, aac_encoder_args(attempt.aac_encoder, info.bitrate_bps));
    }
    append(args, {"-movflags", "+faststart"});
  } else if (ext == "aac") {
    append(args, aac_encoder_args(attempt.aac_encoder, info.bitrate_bps));
    // Raw ADTS carries tags only in a leading ID3v2 tag.
    append(args, {"-write_id3v2", "1"});
  }
  // Each key gets an empty value, so these tags are not copied from the source's metadata.
  if (command.neutralize_replaygain) {
    // ReplayGain's values, and the other items that name the source's level as ffmpeg reads
    // them (iTunes' Sound Check, mp3gain's records).
    append(args,
           {"-metadata", "REPLAYGAIN_TRACK_GAIN=", "-metadata",
            "REPLAYGAIN_TRACK_PEAK=", "-metadata", "REPLAYGAIN_ALBUM_GAIN=", "-metadata",
            "REPLAYGAIN_ALBUM_PEAK=", "-metadata", "iTunNORM=", "-metadata",
            "MP3GAIN_MINMAX=", "-metadata", "MP3GAIN_ALBUM_MINMAX=", "-metadata", "MP3GAIN_UNDO="});
  }
  // The output name goes last, after all its options, since ffmpeg applies options to the file
  // that follows them.
  if (!command.format.muxer.empty()) append(args, {"-f", command.format.muxer});
  args.push_back(ffmpeg_file_argument(command.output));
  return args;
}

// The buffer is kept within kStderrLimitBytes. When a piece would overflow it, the buffer is cut
// back to its head, a marker is added, and as much of the new piece as fits is appended. The min
// guards against underflow if the head plus the marker exceed the limit.
void append_stderr_piece(std::string& buffer, std::string_view piece) {
  if (buffer.size() + piece.size() <= kStderrLimitBytes) {
    buffer.append(piece);
    return;
  }
  buffer.resize(std::min(buffer.size(), kStderrHeadBytes));
  buffer.append(kStderrMarker);
  const std::size_t room = kStderrLimitBytes - std::min(kStderrLimitBytes, buffer.size());
  buffer.append(piece.substr(0, room));
}

// Reads until end of file or a read error, retrying reads that a signal interrupted. It returns
// once every write end of the pipe is closed, normally when ffmpeg ends.
std::string read_ffmpeg_stderr(UniqueFd error_pipe) {
  std::string buffer;
  std::array<char, 4096> piece{};
  for (;;) {
    const ssize_t n = ::read(error_pipe.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    append_stderr_piece(buffer, std::string_view(piece.data(), static_cast<std::size_t>(n)));
  }
  return buffer;
}

}  // namespace detail

namespace {

// What the writer thread reports back once it has finished.
struct WriterReport {
  // The error from feeding ffmpeg's stdin. A broken pipe here is expected when ffmpeg quits early.
  std::error_code error;
  // Set when the feed threw an exception instead of returning.
  bool panicked = false;
  detail::FedSamples fed;  // lead-in included
};

enum class AttemptEnd { Succeeded, Failed };

// One running ffmpeg with its two threads. The destructor never leaves a thread or a child
// behind: it kills and reaps the child and joins both threads if that has not happened yet.
class FfmpegRun {
 public:
  FfmpegRun() = default;
  FfmpegRun(const FfmpegRun&) = delete;
  FfmpegRun& operator=(const FfmpegRun&) = delete;
  ~FfmpegRun() { abandon(); }

  // Spawns ffmpeg with its stdin and stderr piped and its stdout discarded. The pipe is enlarged
  // on a best-effort basis, and any failure is ignored. samples and progress are captured by
  // reference, so they must outlive the run; both threads are joined in finish or abandon, before
  // run_attempt returns. If a thread cannot be started, the error is returned, and the
  // destructor's abandon kills the child and joins whichever thread did start.
  Result<void> start(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                     const detail::SampleSource& samples, const EncodeProgress& progress) {
    auto child = detail::spawn_child(ffmpeg, args, detail::ChildStdio::Pipe,
                                     detail::ChildStdio::Null, detail::ChildStdio::Pipe);
    if (!child) return tl::unexpected(MediaIoError::io(child.error()));
    pid_ = child->pid;
    (void)::fcntl(child->stdin_pipe.get(), F_SETPIPE_SZ, detail::kSamplePipeBytes);
    try {
      reader_ = std::thread([this, fd = std::move(child->stderr_pipe)]() mutable {
        try {
          stderr_text_ = detail::read_ffmpeg_stderr(std::move(fd));
        } catch (...) {
          stderr_text_.clear();
        }
      });
      const auto process_id = static_cast<std::uint32_t>(pid_);
      writer_ = std::thread(
          [this, &samples, &progress, process_id, fd = std::move(child->stdin_pipe)]() mutable {
            try {
              report_.error = detail::feed_ffmpeg_stdin(samples, std::move(fd), stop_, progress,
                                                        process_id, &report_.fed);
            } catch (...) {
              report_.panicked = true;
            }
          });
    } catch (const std::system_error& error) {
      return tl::unexpected(MediaIoError::io(error.code()));
    }
    return {};
  }

  pid_t pid() const { return pid_; }

  // Kills and reaps the child (failures ignored), then joins both threads.
  void abandon() {
    // stop_ is set first so the writer leaves its feed loop. Resetting pid_ keeps a second call
    // (such as the destructor's) from killing or waiting again.
    stop_.store(true);
    if (pid_ > 0) {
      detail::kill_child(pid_);
      (void)detail::wait_child(pid_);
      pid_ = -1;
    }
    join_threads();
  }

  // Reaps an ended child after clearing out anything it left in its process group, then
  // joins both threads.
  void finish() {
    // Unlike abandon, this does not set stop_, because the child has already ended. pid_ is reset
    // so the destructor's abandon only joins the threads.
    detail::kill_child(pid_);
    (void)detail::wait_child(pid_);
    pid_ = -1;
    join_threads();
  }

  const WriterReport& writer_report() const { return report_; }
  const std::string& stderr_text() const { return stderr_text_; }

 private:
  // The joinable checks make a second join, from finish and then the destructor, do nothing.
  void join_threads() {
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
  }

  // -1 means there is no child to kill or reap.
  pid_t pid_ = -1;
  // Read by the feed loop; abandon sets it.
  std::atomic<bool> stop_{false};
  std::thread writer_;
  std::thread reader_;
  // report_ and stderr_text_ are written by the two threads, so they are only read after
  // join_threads.
  WriterReport report_;
  std::string stderr_text_;
};

// Appended after the container name in the message shown when ffmpeg is missing.
constexpr std::string_view kNotFoundTail =
    " encoding. WAV and lossless MP3 FrameGain work natively without FFmpeg; install FFmpeg on "
    "PATH for FLAC, AIFF, M4A, or limiter MP3 re-encoding.";

// The WAV output's sample size for a source described by `info`.
std::uint16_t wav_bits_per_sample(const TrackInfo& info) {
  return wav_output_format(info).bits_per_sample;
}

Result<void> encode_wav(const std::filesystem::path& output, const std::filesystem::path& source,
                        std::span<const float> samples, std::uint16_t channels,
                        std::uint32_t sample_rate, const TrackInfo& info,
                        bool neutralize_replaygain, const std::atomic<bool>* cancel) {
  const std::uint16_t bits = wav_bits_per_sample(info);
  // With a readable source that is not the output, the writer also carries over the source's
  // metadata; otherwise the samples are written alone.
  if (detail::use_second_input(source, output)) {
    return write_wav_with_metadata_of(source, output, samples, channels, sample_rate, bits,
                                      info.is_float, neutralize_replaygain, cancel);
  }
  return write_wav_direct(output, samples, channels, sample_rate, bits, info.is_float, cancel);
}

// The WAV branch: the native writer takes the samples whole.
Result<void> encode_wav_from(const std::filesystem::path& output,
                             const std::filesystem::path& source,
                             const detail::SampleSource& samples, std::uint16_t channels,
                             std::uint32_t sample_rate, const TrackInfo& track_info,
                             bool neutralize_replaygain, const std::atomic<bool>* cancel) {
  // There are three cases. Streamed samples made on demand are written as they are read. Other
  // streamed samples are awaited until closed and then taken whole. A plain span is written
  // directly.
  std::span<const float> whole = samples.whole;
  if (samples.streamed != nullptr && samples.streamed->made_on_demand()) {
    // Read as they are written; the same file as from every sample at once.
    const std::uint16_t bits = wav_bits_per_sample(track_info);
    const bool second_input = detail::use_second_input(source, output);
    return write_wav_streamed(second_input ? &source : nullptr, output, *samples.streamed, channels,
                              sample_rate, bits, track_info.is_float, neutralize_replaygain,
                              cancel);
  }
  if (samples.streamed != nullptr) {
    // A flag that is never set stands in when the caller gives no cancel flag, so wait_closed
    // always has one to watch.
    const std::atomic<bool> never{false};
    if (!samples.streamed->wait_closed(cancel != nullptr ? *cancel : never)) {
      return tl::unexpected(MediaIoError::cancelled());
    }
    whole = samples.streamed->whole();
  }
  return encode_wav(output, source, whole, channels, sample_rate, track_info, neutralize_replaygain,
                    cancel);
}

// Polls the running ffmpeg until it ends; a cancel or a failed poll abandons it.
Result<detail::ChildExit> wait_for_exit(FfmpegRun& run, const std::atomic<bool>* cancel) {
  // Checks for cancel before each poll, then asks whether the child has ended without blocking. An
  // empty answer means it is still running, so it sleeps 10 ms and polls again.
  for (;;) {
    if (audio_core::cancel_raised(cancel)) {
      run.abandon();
      return tl::unexpected(MediaIoError::cancelled());
    }
    const auto state = detail::peek_child_exit(run.pid());
    if (!state) {
      run.abandon();
      return tl::unexpected(MediaIoError::io(state.error()));
    }
    if (*state) return **state;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// One ffmpeg run to its end. A run that fails in a way the next attempt may mend is
// Failed, with ffmpeg's own account in `last_error`; `fed` is what it was fed.
Result<AttemptEnd> run_attempt(const std::filesystem::path& ffmpeg,
                               const std::vector<std::string>& args,
                               const detail::SampleSource& samples, const EncodeProgress& progress,
                               const std::atomic<bool>* cancel, std::string& last_error,
                               detail::FedSamples& fed) {
  // The run is local, so its destructor cleans up on every early return below.
  FfmpegRun run;
  if (auto started = run.start(ffmpeg, args, samples, progress); !started) {
    return tl::unexpected(started.error());
  }
  auto exit = wait_for_exit(run, cancel);
  if (!exit) return tl::unexpected(exit.error());
  // The child is reaped and both threads joined before the writer's report and stderr are read.
  run.finish();

  const WriterReport& report = run.writer_report();
  fed = report.fed;
  if (report.panicked) {
    return tl::unexpected(MediaIoError::io_message("Encoder writer thread panicked unexpectedly"));
  }
  if (audio_core::cancel_raised(cancel)) return tl::unexpected(MediaIoError::cancelled());
  // When ffmpeg failed, a broken pipe only means it stopped reading, so it falls through to Failed
  // with ffmpeg's own stderr. Any other writer error, or any error after ffmpeg succeeded, is an
  // I/O failure with no retry.
  if (report.error) {
    const bool broken_pipe = report.error == std::errc::broken_pipe;
    if (exit->success() || !broken_pipe) return tl::unexpected(MediaIoError::io(report.error));
  }
  if (exit->success()) return AttemptEnd::Succeeded;
  // Overwritten by each failed attempt, so the final message is the last attempt's.
  last_error = run.stderr_text();
  // The child did not exit normally; here code holds the signal number.
  if (!exit->exited) {
    last_error += "ffmpeg was ended by signal " + std::to_string(exit->code) + "\n";
  }
  return AttemptEnd::Failed;
}

// Tries each attempt in turn until one succeeds; when none does, the last failure's account.
Result<detail::FedFrames> run_attempts(const std::filesystem::path& ffmpeg,
                                       const std::vector<detail::EncodeAttempt>& attempts,
                                       detail::EncodeCommand& command,
                                       const detail::SampleSource& samples,
                                       const EncodeProgress& progress,
                                       const std::atomic<bool>* cancel) {
  std::string last_error;
  for (const auto& attempt : attempts) {
    if (audio_core::cancel_raised(cancel)) return tl::unexpected(MediaIoError::cancelled());
    // Recomputed before each attempt, since the arguments depend on it.
    command.second_input = detail::use_second_input(command.source, command.output);
    const auto args = detail::ffmpeg_encode_arguments(command, attempt);
    // The feed is worked out per attempt because the lead-in depends on the attempt's encoder.
    const detail::AttemptFeed fed = detail::attempt_feed(samples, command, attempt);
    detail::FedSamples fed_samples;
    auto ended = run_attempt(ffmpeg, args, fed.samples, progress, cancel, last_error, fed_samples);
    if (!ended) return tl::unexpected(ended.error());
    if (*ended == AttemptEnd::Succeeded) {
      // Zero channels gives empty counts instead of a division by zero.
      if (command.channels == 0) return detail::FedFrames{};
      // Interleaved samples are divided by channels to get frames. For example, 2,048,000 samples
      // over 2 channels is 1,024,000 frames.
      return detail::FedFrames{fed_samples.samples / command.channels, fed.lead_in_frames,
                               fed_samples.past_heard_end / command.channels};
    }
  }
  return tl::unexpected(
      MediaIoError::unsupported("FFmpeg encode failed: " + detail::utf8_lossy(last_error)));
}

Result<EncodedTiming> encode_from(const std::filesystem::path& output,
                                  const std::filesystem::path& source,
                                  const detail::SampleSource& samples, std::uint16_t channels,
                                  std::uint32_t sample_rate, const TrackInfo& track_info,
                                  bool neutralize_replaygain, const std::atomic<bool>* cancel,
                                  const EncodeProgress& progress, const WrittenSamples& written) {
  if (audio_core::cancel_raised(cancel)) return tl::unexpected(MediaIoError::cancelled());
  // The container is chosen from the track and the output's extension; WAV never needs ffmpeg.
  const OutputFormat format = output_format(track_info, output_extension(output));
  if (format.container == "wav") {
    auto wav = encode_wav_from(output, source, samples, channels, sample_rate, track_info,
                               neutralize_replaygain, cancel);
    if (!wav) return tl::unexpected(std::move(wav.error()));
    return EncodedTiming{};
  }
  static constexpr std::array<std::string_view, 6> kFfmpegFormats{"flac", "aiff", "aif",
                                                                  "mp3",  "m4a",  "aac"};
  if (std::find(kFfmpegFormats.begin(), kFfmpegFormats.end(), format.container) ==
      kFfmpegFormats.end()) {
    return tl::unexpected(
        MediaIoError::unsupported("Unsupported format for encoding: ." + format.container));
  }

  const auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) {
    return tl::unexpected(
        MediaIoError::unsupported("FFmpeg binary was not found on PATH or beside Corvantis for ." +
                                  format.container + std::string(kNotFoundTail)));
  }
  const bool second_input = detail::use_second_input(source, output);
  // The AAC encoder is detected only when the output is AAC. Otherwise "aac" fills the slot, and
  // only AAC arguments read it.
  const std::string encoder =
      format.aac ? narrow_aac_encoder(detect_aac_encoder(*ffmpeg, cancel), sample_rate, channels)
                 : "aac";
  const auto attempts =
      detail::encode_attempts(format.container, format.aac, encoder, second_input);

  detail::EncodeCommand command;
  command.format = format;
  command.output = output;
  command.source = source;
  command.channels = channels;
  command.sample_rate = sample_rate;
  command.track_info = track_info;
  command.neutralize_replaygain = neutralize_replaygain;

  // Trims the samples to the source's playable range before any attempt sees them.
  detail::SampleSource fed = detail::playable_part(samples, track_info.playable_range, channels);
  if (format.container == "flac") {
    // FLAC output carries its bit depth, layout and the caller's WrittenSamples into the feed.
    fed.flac = {flac_output_bits(track_info), channels, sample_rate, &written};
  }
  auto encoded = run_attempts(*ffmpeg, attempts, command, fed, progress, cancel);
  if (!encoded) return tl::unexpected(std::move(encoded.error()));
  // Runs only after a successful encode, and before the timing is read back from the file.
  if (format.container == "m4a" && second_input) {
    if (auto copied = copy_m4a_metadata(source, output, neutralize_replaygain, cancel); !copied) {
      return tl::unexpected(std::move(copied.error()));
    }
  }
  // Writes the lead-in into the output as encoder delay (M4A edit list) or drops it (raw AAC),
  // then reads back what the output states.
  return detail::state_written_timing(output, format, *encoded, sample_rate);
}

}  // namespace

Result<EncodedTiming> encode_output(const std::filesystem::path& output,
                                    const std::filesystem::path& source,
                                    std::span<const float> samples, std::uint16_t channels,
                                    std::uint32_t sample_rate, const TrackInfo& track_info,
                                    bool neutralize_replaygain, const std::atomic<bool>* cancel,
                                    EncodeProgress progress, const WrittenSamples& written) {
  detail::SampleSource whole;
  // Only the span is set; streamed stays null, so encode_wav_from takes the whole-samples path.
  whole.whole = samples;
  return encode_from(output, source, whole, channels, sample_rate, track_info,
                     neutralize_replaygain, cancel, progress, written);
}

Result<EncodedTiming> encode_output(const std::filesystem::path& output,
                                    const std::filesystem::path& source,
                                    const StreamedSamples& samples, std::uint16_t channels,
                                    std::uint32_t sample_rate, const TrackInfo& track_info,
                                    bool neutralize_replaygain, const std::atomic<bool>* cancel,
                                    EncodeProgress progress, const WrittenSamples& written) {
  detail::SampleSource streamed;
  // Only the streamed pointer is set; the caller's samples must outlive this call.
  streamed.streamed = &samples;
  return encode_from(output, source, streamed, channels, sample_rate, track_info,
                     neutralize_replaygain, cancel, progress, written);
}

}  // namespace corvantis::media_io
