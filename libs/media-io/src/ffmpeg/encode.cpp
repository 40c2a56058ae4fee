#include "corvantis/media_io/encode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/paths.hpp"
#include "corvantis/media_io/ffmpeg_discovery.hpp"
#include "corvantis/media_io/flac_samples.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/media_io/wav_samples_as_read.hpp"
#include "corvantis/media_io/wav_writer.hpp"
#include "ffmpeg/adts_frames.hpp"
#include "ffmpeg/ffmpeg_encode.hpp"
#include "ffmpeg/playable_range.hpp"
#include "ffmpeg/subprocess.hpp"
#include "mp4/mp4_meta.hpp"
#include "mp4/sound_start.hpp"

namespace corvantis::media_io {
namespace detail {

std::string output_extension(const std::filesystem::path& output) {
  auto extension = audio_core::path_extension_lower(output);
  if (!extension || !audio_core::is_valid_utf8(*extension)) return "wav";
  return std::move(*extension);
}

bool use_second_input(const std::filesystem::path& source, const std::filesystem::path& output) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return false;
  return source != output;
}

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

std::string ffmpeg_file_argument(const std::filesystem::path& file) {
  return "file:" + file.string();
}

namespace {

bool high_bit_depth(const TrackInfo& info) {
  return info.bits_per_sample && *info.bits_per_sample >= 24;
}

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

std::string_view pipe_sample_format(std::string_view extension, const TrackInfo& track_info) {
  if (extension != "flac") return "f32le";
  return flac_output_bits(track_info) == 24 ? "s32le" : "s16le";
}

std::vector<std::string> ffmpeg_encode_arguments(const EncodeCommand& command,
                                                 const EncodeAttempt& attempt) {
  const std::string_view ext = command.extension;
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
  if (command.neutralize_replaygain) {
    append(args, {"-metadata", "REPLAYGAIN_TRACK_GAIN=", "-metadata", "REPLAYGAIN_TRACK_PEAK=",
                  "-metadata", "REPLAYGAIN_ALBUM_GAIN=", "-metadata", "REPLAYGAIN_ALBUM_PEAK="});
  }
  args.push_back(ffmpeg_file_argument(command.output));
  return args;
}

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

namespace {

// Reads samples made on demand from `start` to their end, into `slice` and no further: their
// producer learns what it reports of them (their count, what was done to them) only from a
// read that reached their end, also when the output leaves their last ones out.
void read_past_range(const SampleSource& samples, std::size_t start, std::span<float> slice,
                     const std::atomic<bool>& stop) {
  if (samples.streamed == nullptr || !samples.streamed->made_on_demand() || slice.empty()) return;
  while (!stop.load(std::memory_order_relaxed)) {
    const std::size_t read = samples.streamed->read(start, slice, stop);
    if (read == 0) return;
    start += read;
  }
}

// Walks the samples an encoder is fed, one slice at a time: the silent lead-in, then the
// samples of the range less its gap; all of them when they end before the range. Counts those
// fed from the end of the heard ones on.
class FedSlices {
 public:
  FedSlices(const SampleSource& samples, std::size_t slice_samples)
      : samples_(samples),
        slice_samples_(slice_samples),
        slice_(samples.streamed != nullptr ? slice_samples : 0),
        silence_(std::min(slice_samples, samples.lead_in_silence), 0.0f),
        silence_left_(samples.lead_in_silence),
        start_(samples.first),
        end_(samples.end),
        heard_end_(samples.heard_end) {}

  // The next slice; empty at the end (or once `stop` is seen set). `restarted` is set when the
  // samples turned out to end before the range, and the slices started again from the first.
  std::span<const float> next(const std::atomic<bool>& stop, bool& restarted) {
    restarted = false;
    if (silence_left_ > 0) {
      const std::size_t count = std::min(silence_left_, silence_.size());
      silence_left_ -= count;
      return std::span<const float>(silence_).first(count);
    }
    std::span<const float> taken = read_next(stop);
    if (taken.empty() && !taken_any_ && start_ > 0 && start_ == samples_.first &&
        !stop.load(std::memory_order_relaxed)) {
      start_ = 0;
      end_ = std::numeric_limits<std::size_t>::max();
      heard_end_ = end_;
      restarted = true;
      taken = read_next(stop);
    }
    taken_any_ = taken_any_ || !taken.empty();
    const std::size_t next = start_ + taken.size();
    if (next > heard_end_) past_heard_end_ += next - std::max(start_, heard_end_);
    start_ = next;
    return taken;
  }

  // Samples fed so far from the end of the heard ones on.
  std::size_t past_heard_end() const { return past_heard_end_; }

  // Where the next sample would be read from, and room to read samples made on demand into.
  std::size_t position() const { return start_; }
  std::span<float> scratch() { return slice_; }

 private:
  // The next slice of the range, past its gap.
  std::span<const float> read_next(const std::atomic<bool>& stop) {
    if (start_ >= samples_.gap_begin && start_ < samples_.gap_end) start_ = samples_.gap_end;
    const std::size_t limit =
        start_ < samples_.gap_begin ? std::min(end_, samples_.gap_begin) : end_;
    const std::size_t wanted = std::min(slice_samples_, limit - std::min(limit, start_));
    if (wanted == 0) return {};  // the end of the range
    if (samples_.streamed != nullptr) {
      const std::span<float> into = std::span<float>(slice_).first(wanted);
      return std::span<const float>(slice_).first(samples_.streamed->read(start_, into, stop));
    }
    if (start_ >= samples_.whole.size()) return {};
    return samples_.whole.subspan(start_, std::min(wanted, samples_.whole.size() - start_));
  }

  const SampleSource& samples_;
  std::size_t slice_samples_;
  std::vector<float> slice_;
  std::vector<float> silence_;
  std::size_t silence_left_;
  std::size_t start_;
  std::size_t end_;
  std::size_t heard_end_;
  std::size_t past_heard_end_ = 0;
  bool taken_any_ = false;
};

}  // namespace

std::error_code feed_ffmpeg_stdin(const SampleSource& samples, UniqueFd input,
                                  const std::atomic<bool>& stop, const EncodeProgress& progress,
                                  std::uint32_t process_id, FedSamples* fed) {
  constexpr std::size_t kSliceSamples = 16384;
  constexpr bool kLittleEndian = std::endian::native == std::endian::little;
  FedSlices slices(samples, kSliceSamples);
  if (fed != nullptr) *fed = {};
  std::vector<std::byte> bytes(kLittleEndian ? 0 : kSliceSamples * 4);
  std::optional<FlacWordConverter> words;
  if (samples.flac.bits != 0) {
    words.emplace(samples.flac.channels, samples.flac.sample_rate, samples.flac.bits);
  }
  std::uint64_t total = 0;
  std::error_code result;
  // Writes the converter's last words to the pipe and hands them on as read back.
  const auto write_words = [&]() -> bool {
    if (words->bytes().empty()) return true;
    if (auto ec = write_all(input.get(), words->bytes())) {
      result = ec;
      return false;
    }
    if (samples.flac.written != nullptr && *samples.flac.written) {
      (*samples.flac.written)(words->as_read_first(), words->as_read());
    }
    total += words->bytes().size();
    if (progress) progress(process_id, total);
    return true;
  };
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) break;
    bool restarted = false;
    const std::span<const float> taken = slices.next(stop, restarted);
    if (restarted && words) words->restart();
    if (taken.empty()) {
      if (words && !stop.load(std::memory_order_relaxed)) {
        words->finish();
        (void)write_words();
      }
      break;
    }
    if (words) {
      words->add(taken);
      if (!write_words()) break;
      continue;
    }
    const std::size_t byte_count = taken.size() * 4;
    std::span<const std::byte> out = std::as_bytes(taken);
    if constexpr (!kLittleEndian) {
      for (std::size_t i = 0; i < taken.size(); ++i) {
        const auto word = std::bit_cast<std::uint32_t>(taken[i]);
        for (int b = 0; b < 4; ++b) {
          bytes[4 * i + b] = static_cast<std::byte>((word >> (8 * b)) & 0xFF);
        }
      }
      out = std::span<const std::byte>(bytes.data(), byte_count);
    }
    if (auto ec = write_all(input.get(), out)) {
      result = ec;
      break;
    }
    total += byte_count;
    if (fed != nullptr) *fed = {fed->samples + taken.size(), slices.past_heard_end()};
    if (progress) progress(process_id, total);
  }
  input.reset();  // end of input for ffmpeg
  if (!result) read_past_range(samples, slices.position(), slices.scratch(), stop);
  return result;
}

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
  std::error_code error;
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
    detail::kill_child(pid_);
    (void)detail::wait_child(pid_);
    pid_ = -1;
    join_threads();
  }

  const WriterReport& writer_report() const { return report_; }
  const std::string& stderr_text() const { return stderr_text_; }

 private:
  void join_threads() {
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
  }

  pid_t pid_ = -1;
  std::atomic<bool> stop_{false};
  std::thread writer_;
  std::thread reader_;
  WriterReport report_;
  std::string stderr_text_;
};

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
  FfmpegRun run;
  if (auto started = run.start(ffmpeg, args, samples, progress); !started) {
    return tl::unexpected(started.error());
  }
  auto exit = wait_for_exit(run, cancel);
  if (!exit) return tl::unexpected(exit.error());
  run.finish();

  const WriterReport& report = run.writer_report();
  fed = report.fed;
  if (report.panicked) {
    return tl::unexpected(MediaIoError::io_message("Encoder writer thread panicked unexpectedly"));
  }
  if (audio_core::cancel_raised(cancel)) return tl::unexpected(MediaIoError::cancelled());
  if (report.error) {
    const bool broken_pipe = report.error == std::errc::broken_pipe;
    if (exit->success() || !broken_pipe) return tl::unexpected(MediaIoError::io(report.error));
  }
  if (exit->success()) return AttemptEnd::Succeeded;
  last_error = run.stderr_text();
  if (!exit->exited) {
    last_error += "ffmpeg was ended by signal " + std::to_string(exit->code) + "\n";
  }
  return AttemptEnd::Failed;
}

// The AAC frame, and the least lead-in fed to the AAC encoders whose output is known to
// state it: the encoder's first frame then holds only silence (or, in a raw AAC stream, the
// source's own decoded delay), and the sound starts in a later one, which the encoder codes
// as it codes any other. Fed from the first, a track that starts loud starts with a burst.
constexpr std::size_t kAacFrame = 1024;

// The samples one attempt feeds its encoder, and the frames of lead-in among them that the
// output is to leave unheard.
struct AttemptFeed {
  detail::SampleSource samples;
  std::size_t lead_in_frames = 0;
};

// Feeds the encoder on past the end of the range to the end of the source's frame that holds
// it, as far as the samples go (the source's own, which the source's decoder gives back there
// too): the output's last frame, on the same grid, then codes what the source's does rather
// than a cut to silence, which it codes worse, and the frames past the end are stated unheard.
detail::SampleSource to_frame_end(detail::SampleSource samples, std::size_t channels) {
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
  const std::size_t end_frame = samples.end / channels;
  if (samples.end == kMost || end_frame > kMost / channels - kAacFrame) return samples;
  samples.heard_end = samples.end;
  samples.end = (end_frame + kAacFrame - 1) / kAacFrame * kAacFrame * channels;
  return samples;
}

AttemptFeed attempt_feed(const detail::SampleSource& playable, const detail::EncodeCommand& command,
                         bool aac_output, const detail::EncodeAttempt& attempt) {
  AttemptFeed feed{playable, 0};
  const std::size_t channels = command.channels;
  if (channels == 0) return feed;
  if (command.extension == "aac") {
    // Raw AAC states no delay: the output's encoder delay stands for the source's, and the
    // lead-in (taken from the source's own delay) is dropped from the output as one frame.
    const std::size_t delay = detail::adts_encoder_delay_frames(attempt.aac_encoder);
    feed.samples.first += delay * channels;
    if (delay != kAacFrame) return feed;
  } else if (!aac_output || attempt.aac_encoder != "aac") {
    return feed;
  }
  // The lead-in ends on the output's frame grid where the source's playable frames start on
  // the source's: where a decoder plays the last frame whole, both end alike.
  const std::size_t first_frame = feed.samples.first / channels;
  feed.lead_in_frames = kAacFrame + first_frame % kAacFrame;
  const std::size_t lead_in = feed.lead_in_frames * channels;
  if (command.extension == "m4a") {
    // Silence: what the source's decoder gives back before its sound is never heard (mostly
    // its encoder's start, coded noise), and an encoder fed it codes the first frames of the
    // sound worse than after silence.
    feed.samples.lead_in_silence = lead_in;
    feed.samples = to_frame_end(feed.samples, channels);
    return feed;
  }
  // A raw stream's players hear the source's own delay, from which the lead-in is taken.
  const std::size_t taken = std::min(feed.samples.first, lead_in);
  feed.samples.first -= taken;
  feed.samples.lead_in_silence = lead_in - taken;
  return feed;
}

// What the attempt that succeeded fed its encoder: its frames, the lead-in among them, and
// those past the heard ones.
struct FedFrames {
  std::uint64_t frames = 0;
  std::size_t lead_in_frames = 0;
  std::uint64_t past_heard_frames = 0;

  std::uint64_t heard_frames() const {
    return frames - std::min<std::uint64_t>(frames, lead_in_frames + past_heard_frames);
  }
};

// Tries each attempt in turn until one succeeds; when none does, the last failure's account.
Result<FedFrames> run_attempts(const std::filesystem::path& ffmpeg,
                               const std::vector<detail::EncodeAttempt>& attempts,
                               detail::EncodeCommand& command, bool aac_output,
                               const detail::SampleSource& samples, const EncodeProgress& progress,
                               const std::atomic<bool>* cancel) {
  std::string last_error;
  for (const auto& attempt : attempts) {
    if (audio_core::cancel_raised(cancel)) return tl::unexpected(MediaIoError::cancelled());
    command.second_input = detail::use_second_input(command.source, command.output);
    const auto args = detail::ffmpeg_encode_arguments(command, attempt);
    const AttemptFeed fed = attempt_feed(samples, command, aac_output, attempt);
    detail::FedSamples fed_samples;
    auto ended = run_attempt(ffmpeg, args, fed.samples, progress, cancel, last_error, fed_samples);
    if (!ended) return tl::unexpected(ended.error());
    if (*ended == AttemptEnd::Succeeded) {
      if (command.channels == 0) return FedFrames{};
      return FedFrames{fed_samples.samples / command.channels, fed.lead_in_frames,
                       fed_samples.past_heard_end / command.channels};
    }
  }
  return tl::unexpected(
      MediaIoError::unsupported("FFmpeg encode failed: " + detail::utf8_lossy(last_error)));
}

// The samples an output is encoded from: the frames the source's players give back, so that
// the output, which states its own encoder's delay and padding, plays back in step with the
// source. The decoded samples hold the source encoder's delay and padding as well.
detail::SampleSource playable_part(const detail::SampleSource& samples,
                                   const std::optional<PlayableRange>& range,
                                   std::uint16_t channels) {
  detail::SampleSource part = samples;
  if (!range || channels == 0) return part;
  constexpr std::uint64_t kMost = std::numeric_limits<std::size_t>::max();
  const auto samples_at = [channels](std::uint64_t frame) {
    return static_cast<std::size_t>(frame > kMost / channels ? kMost : frame * channels);
  };
  part.first = samples_at(range->first_frame);
  if (range->end_frame) part.end = samples_at(*range->end_frame);
  part.gap_begin = samples_at(range->gap_begin);
  part.gap_end = samples_at(range->gap_end);
  return part;
}

// Leaves the lead-in an encoder was fed unheard in its output: stated as encoder delay in an
// M4A's edit list, which lasts exactly the frames fed after it, or dropped as the first frame
// of a raw AAC stream.
Result<void> leave_lead_in_unheard(const std::filesystem::path& output, std::string_view extension,
                                   const FedFrames& fed, std::uint32_t sample_rate) {
  if (fed.lead_in_frames == 0) return {};
  if (extension == "aac") return detail::drop_first_adts_frame(output);
  return detail::state_mp4_sound_timing(output, fed.lead_in_frames, fed.heard_frames(),
                                        sample_rate);
}

// What an ffmpeg output states of its frames, read back from its header, and its codec's frame.
EncodedTiming written_timing(const std::filesystem::path& output, std::string_view extension,
                             bool aac_output, std::uint32_t sample_rate,
                             std::uint64_t lead_in_frames) {
  EncodedTiming timing;
  timing.lead_in_frames = lead_in_frames;
  if (extension == "mp3" || extension == "m4a") {
    timing.stated = detail::source_playable_range(output, extension == "mp3", sample_rate);
  }
  if (extension == "mp3") {
    // The MP3 encoder writes MPEG-1 frames at 32 kHz and above, MPEG-2 and 2.5 frames below.
    timing.codec_frame_frames = sample_rate >= 32000 ? 1152 : 576;
  } else if (aac_output) {
    timing.codec_frame_frames = kAacFrame;
  }
  return timing;
}

Result<EncodedTiming> encode_from(const std::filesystem::path& output,
                                  const std::filesystem::path& source,
                                  const detail::SampleSource& samples, std::uint16_t channels,
                                  std::uint32_t sample_rate, const TrackInfo& track_info,
                                  bool neutralize_replaygain, const std::atomic<bool>* cancel,
                                  const EncodeProgress& progress, const WrittenSamples& written) {
  if (audio_core::cancel_raised(cancel)) return tl::unexpected(MediaIoError::cancelled());
  const std::string extension = detail::output_extension(output);
  if (extension == "wav") {
    auto wav = encode_wav_from(output, source, samples, channels, sample_rate, track_info,
                               neutralize_replaygain, cancel);
    if (!wav) return tl::unexpected(std::move(wav.error()));
    return EncodedTiming{};
  }
  static constexpr std::array<std::string_view, 6> kFfmpegFormats{"flac", "aiff", "aif",
                                                                  "mp3",  "m4a",  "aac"};
  if (std::find(kFfmpegFormats.begin(), kFfmpegFormats.end(), extension) == kFfmpegFormats.end()) {
    return tl::unexpected(
        MediaIoError::unsupported("Unsupported format for encoding: ." + extension));
  }

  const auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) {
    return tl::unexpected(
        MediaIoError::unsupported("FFmpeg binary was not found on PATH or beside Corvantis for ." +
                                  extension + std::string(kNotFoundTail)));
  }
  const bool second_input = detail::use_second_input(source, output);
  const bool aac_output =
      extension == "aac" || (extension == "m4a" && !is_alac_codec(track_info.codec));
  const std::string encoder =
      aac_output ? narrow_aac_encoder(detect_aac_encoder(*ffmpeg, cancel), sample_rate, channels)
                 : "aac";
  const auto attempts = detail::encode_attempts(extension, aac_output, encoder, second_input);

  detail::EncodeCommand command;
  command.extension = extension;
  command.output = output;
  command.source = source;
  command.channels = channels;
  command.sample_rate = sample_rate;
  command.track_info = track_info;
  command.neutralize_replaygain = neutralize_replaygain;

  detail::SampleSource fed = playable_part(samples, track_info.playable_range, channels);
  if (extension == "flac") {
    fed.flac = {flac_output_bits(track_info), channels, sample_rate, &written};
  }
  auto encoded = run_attempts(*ffmpeg, attempts, command, aac_output, fed, progress, cancel);
  if (!encoded) return tl::unexpected(std::move(encoded.error()));
  if (extension == "m4a" && second_input) {
    if (auto copied = copy_m4a_metadata(source, output, neutralize_replaygain, cancel); !copied) {
      return tl::unexpected(std::move(copied.error()));
    }
  }
  if (auto left = leave_lead_in_unheard(output, extension, *encoded, sample_rate); !left) {
    return tl::unexpected(std::move(left.error()));
  }
  return written_timing(output, extension, aac_output, sample_rate, encoded->lead_in_frames);
}

}  // namespace

Result<EncodedTiming> encode_output(const std::filesystem::path& output,
                                    const std::filesystem::path& source,
                                    std::span<const float> samples, std::uint16_t channels,
                                    std::uint32_t sample_rate, const TrackInfo& track_info,
                                    bool neutralize_replaygain, const std::atomic<bool>* cancel,
                                    EncodeProgress progress, const WrittenSamples& written) {
  detail::SampleSource whole;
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
  streamed.streamed = &samples;
  return encode_from(output, source, streamed, channels, sample_rate, track_info,
                     neutralize_replaygain, cancel, progress, written);
}

}  // namespace corvantis::media_io
