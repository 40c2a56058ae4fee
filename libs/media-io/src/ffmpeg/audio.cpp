/*
 * Opens an audio file through the FFmpeg libraries and decodes its first usable audio track into
 * interleaved float samples. ContainerReader owns the file descriptor and a custom I/O context
 * that reads it. It opens the container, optionally with a demuxer picked from the first bytes,
 * and gathers stream info. `open_audio_from` picks a track, opens its decoder with gapless
 * trimming off and fills OpenedAudio's metadata. `decode_next_packet` then reads that track's
 * packets and feeds the decoder, converting each frame through a converter rebuilt when format,
 * rate or layout changes. OpenedAudioState carries every library object between calls.
 */
#include "corvantis/media_io/audio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/paths.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "mp3/trailing_tags.hpp"

namespace corvantis::media_io {

// When the library knows no text for the code, the number itself is reported.
std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) {
    return "error " + std::to_string(code);
  }
  return text;
}

void quiet_library_logging() {
  // The log level is global to the library, so it is set once per process however many readers
  // open files.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

namespace {

MediaIoError errno_error(int error) {
  return MediaIoError::io(std::error_code(error, std::system_category()));
}

// Read callback for the I/O context; `opaque` points at `fd_`. It returns the byte count,
// AVERROR_EOF at end of file instead of 0, or the errno as a library error code. EINTR is retried.
int read_file_bytes(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    return static_cast<int>(n);
  }
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // AVSEEK_SIZE asks only for the file size, which is answered from fstat without moving the file
  // offset.
  if (whence == AVSEEK_SIZE) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AVERROR(errno);
    return static_cast<std::int64_t>(info.st_size);
  }
  // The force flag is stripped so only a plain whence value reaches lseek.
  whence &= ~AVSEEK_FORCE;
  const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (position < 0) return AVERROR(errno);
  return static_cast<std::int64_t>(position);
}

// Containers may name further files or addresses (playlists, references); the reader
// only ever reads the one file it was given.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The extension, exactly as written, is the container hint; a name that is not valid text
// gives no hint.
std::string container_hint_name(const std::filesystem::path& path) {
  const auto extension = audio_core::path_extension(path);
  // For example, an extension "m4a" gives the name "input.m4a", which serves only as the library's
  // name hint.
  if (extension && audio_core::is_valid_utf8(*extension)) return "input." + *extension;
  return {};
}

}  // namespace

ContainerReader::~ContainerReader() {
  // The container is closed first, since its I/O context reads through `fd_`.
  close_container();
  if (fd_ >= 0) ::close(fd_);
}

int ContainerReader::io_error() const {
  // The context's error is sticky; end of file is not treated as an error, and 0 means none.
  return io_ != nullptr && io_->error < 0 && io_->error != AVERROR_EOF ? io_->error : 0;
}

bool ContainerReader::read_ends_stream(int read) const {
  if (io_error() != 0) return false;
  // A failed read counts as the end only when no real I/O error is recorded and either EOF was
  // returned or the context has reached its end.
  return read == AVERROR_EOF || (io_ != nullptr && avio_feof(io_) != 0);
}

void ContainerReader::close_container() {
  // With custom I/O set, closing the input leaves `io_` alone, so its buffer and context are freed
  // here. The buffer is taken from `io_`, as the context may have replaced the one first
  // allocated.
  if (format_ != nullptr) avformat_close_input(&format_);
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

Result<void> ContainerReader::open_container(const std::string& hint_name,
                                             const AVInputFormat* named, ContainerUse use) {
  // Closing first lets `open` call this again for its retry without leaking the first attempt.
  close_container();
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadAheadBytes));
  if (buffer == nullptr) return tl::unexpected(errno_error(ENOMEM));
  // Read-only context: write flag 0 and no write callback. Its opaque is `&fd_`, so `fd_` must
  // stay in place while `io_` lives. The buffer belongs to `io_` from here; on failure it is freed
  // just above.
  io_ = avio_alloc_context(buffer, kReadAheadBytes, 0, &fd_, read_file_bytes, nullptr, seek_file);
  if (io_ == nullptr) {
    av_free(buffer);
    return tl::unexpected(errno_error(ENOMEM));
  }
  return open_format(hint_name, named, use);
}

Result<void> ContainerReader::open_format(const std::string& hint_name, const AVInputFormat* named,
                                          ContainerUse use) {
  format_ = avformat_alloc_context();
  if (format_ == nullptr) return tl::unexpected(errno_error(ENOMEM));
  format_->pb = io_;
  // This flag keeps the library from closing `io_`, which `close_container` frees itself.
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->io_open = refuse_nested_open;

  // Decoders keep the encoder delay and padding: timestamps and edit lists do not trim.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "ignore_editlist", "1", 0);
  // Describe use lets the probe read at most one packet.
  if (use == ContainerUse::Describe) av_dict_set(&options, "max_probe_packets", "1", 0);
  // An empty hint name gives no name hint. A null `named` leaves the choice of demuxer to the
  // library's content probe.
  const int opened = avformat_open_input(&format_, hint_name.c_str(), named, &options);
  av_dict_free(&options);
  if (opened < 0) {
    return tl::unexpected(MediaIoError::unsupported("Probe failed: " + av_error_text(opened)));
  }
  return {};
}

Result<void> ContainerReader::complete_streams(bool find_stream_info) {
  if (!find_stream_info) return {};
  // Reads ahead into the stream to fill in codec parameters that the headers leave out.
  const int found = avformat_find_stream_info(format_, nullptr);
  if (found < 0) {
    return tl::unexpected(MediaIoError::unsupported("Probe failed: " + av_error_text(found)));
  }
  return {};
}

Result<void> ContainerReader::open(const std::filesystem::path& path, bool find_stream_info,
                                   ContainerChoice choice, ContainerUse use) {
  quiet_library_logging();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // `fd_` is kept even when later steps fail; the destructor closes it.
  if (fd_ < 0) return tl::unexpected(errno_error(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return tl::unexpected(errno_error(errno));
  // A directory opens read-only without error, so it is refused here with EISDIR.
  if (S_ISDIR(info.st_mode)) return tl::unexpected(errno_error(EISDIR));

  // A container that the first bytes name is opened as that; should it refuse the file, the
  // library's probe of the content decides, as it does for every other file.
  const std::string hint_name = container_hint_name(path);
  const AVInputFormat* named =
      choice == ContainerChoice::ByFirstBytes ? container_named_by_magic(fd_) : nullptr;
  Result<void> opened = open_container(hint_name, named, use);
  if (!opened && named != nullptr) {
    // The failed attempt has consumed bytes from the descriptor; rewinding lets the content probe
    // start at byte 0.
    if (::lseek(fd_, 0, SEEK_SET) != 0) return tl::unexpected(errno_error(errno));
    opened = open_container(hint_name, nullptr, use);
  }
  if (!opened) return opened;
  return complete_streams(find_stream_info);
}

// Opens a non-seekable source through the caller's read callback, with `source` as its opaque.
// `source_` keeps that object alive while `io_` uses it, and `path` serves only for the name hint.
// The context has no seek callback and is marked unseekable, so the library does not seek.
Result<void> ContainerReader::open_stream(const std::filesystem::path& path,
                                          std::shared_ptr<void> source,
                                          int (*read)(void*, std::uint8_t*, int),
                                          bool find_stream_info) {
  quiet_library_logging();
  close_container();
  source_ = std::move(source);
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadAheadBytes));
  if (buffer == nullptr) return tl::unexpected(errno_error(ENOMEM));
  io_ = avio_alloc_context(buffer, kReadAheadBytes, 0, source_.get(), read, nullptr, nullptr);
  if (io_ == nullptr) {
    av_free(buffer);
    return tl::unexpected(errno_error(ENOMEM));
  }
  io_->seekable = 0;
  if (auto opened = open_format(container_hint_name(path), nullptr, ContainerUse::Decode); !opened)
    return opened;
  return complete_streams(find_stream_info);
}

namespace detail {

OpenedAudioState::~OpenedAudioState() {
  swr_free(&converter);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  av_channel_layout_uninit(&output_layout);
  av_channel_layout_uninit(&converter_layout);
}

}  // namespace detail

OpenedAudio::OpenedAudio() = default;
OpenedAudio::OpenedAudio(OpenedAudio&&) noexcept = default;
OpenedAudio& OpenedAudio::operator=(OpenedAudio&&) noexcept = default;
OpenedAudio::~OpenedAudio() = default;

// Takes the bit depth from an ALAC configuration record, whose byte 5 holds the sample size. A
// 24-bit record gives 24. Values outside 8 to 32, a record too short, or null data give none.
std::optional<std::uint32_t> alac_config_bit_depth(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr) return std::nullopt;
  // The library hands over the whole 'alac' atom (size, type, version and flags) ahead
  // of the configuration record when it has one.
  if (size >= 12 && std::memcmp(data + 4, "alac", 4) == 0) {
    // Skips the 12 bytes of atom size, type, version and flags.
    data += 12;
    size -= 12;
  }
  if (size > 5 && data[5] >= 8 && data[5] <= 32) return data[5];
  return std::nullopt;
}

std::string codec_library_name(CodecKind codec) {
  const char* name = avcodec_get_name(static_cast<AVCodecID>(codec.id));
  // `codec.id` holds the library's codec id; "none" stands in when the library returns no name.
  return name != nullptr ? name : "none";
}

ContainerKind container_kind(const OpenedAudio& audio) {
  if (!audio.state) return ContainerKind::Other;
  // Compared against the demuxer's short name; the MP4 demuxer's name lists all its extensions. An
  // unopened `audio` gives Other.
  const std::string_view name = audio.state->reader.format()->iformat->name;
  if (name == "mov,mp4,m4a,3gp,3g2,mj2") return ContainerKind::Mp4;
  if (name == "mp3") return ContainerKind::MpegAudio;
  if (name == "aac") return ContainerKind::Adts;
  if (name == "wav" || name == "w64") return ContainerKind::Wav;
  if (name == "aiff") return ContainerKind::Aiff;
  return ContainerKind::Other;
}

namespace {

std::optional<std::uint32_t> positive_bits(int bits) {
  // Zero or negative means the library does not know the depth.
  if (bits > 0) return static_cast<std::uint32_t>(bits);
  return std::nullopt;
}

// The audio track `open_audio` decodes, with its decoder.
struct ChosenStream {
  const AVStream* stream = nullptr;
  const AVCodec* codec = nullptr;
};

// The first audio track with a codec the library can decode and a known channel count.
Result<ChosenStream> choose_audio_stream(const AVFormatContext& format) {
  // The failures seen decide the error: a stream without parameters outranks an undecodable one,
  // and no audio stream at all gives the last error.
  bool saw_undecodable = false;
  bool saw_without_parameters = false;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream* candidate = format.streams[i];
    const AVCodecParameters* parameters = candidate->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_AUDIO || parameters->codec_id == AV_CODEC_ID_NONE) {
      continue;
    }
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
      saw_undecodable = true;
      continue;
    }
    // Without a channel count or a sample format the reader found no decodable data in
    // the stream (random bytes behind a matching extension look like this).
    if (parameters->ch_layout.nb_channels <= 0 || parameters->format < 0) {
      saw_without_parameters = true;
      continue;
    }
    // The first qualifying stream wins even when later ones also qualify.
    return ChosenStream{candidate, decoder};
  }
  if (saw_without_parameters) {
    return tl::unexpected(
        MediaIoError::unsupported("Probe failed: no audio data found in the stream"));
  }
  if (saw_undecodable) {
    return tl::unexpected(
        MediaIoError::decode("Failed to initialize decoder: no decoder for this codec"));
  }
  return tl::unexpected(MediaIoError::unsupported("No valid audio track found"));
}

Result<void> open_decoder(detail::OpenedAudioState& state, const ChosenStream& chosen) {
  // The context stays in `state` even if a later step fails; the state's destructor frees it.
  state.decoder = avcodec_alloc_context3(chosen.codec);
  if (state.decoder == nullptr) {
    return tl::unexpected(MediaIoError::decode("Failed to initialize decoder: out of memory"));
  }
  int result = avcodec_parameters_to_context(state.decoder, chosen.stream->codecpar);
  if (result >= 0) {
    state.decoder->thread_count = 1;
    state.decoder->err_recognition = 0;                   // embedded checksums are not verified
    state.decoder->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;  // no gapless trimming
    // Lets the decoder read packet timestamps in the stream's own units.
    state.decoder->pkt_timebase = chosen.stream->time_base;
    result = avcodec_open2(state.decoder, chosen.codec, nullptr);
  }
  if (result < 0) {
    return tl::unexpected(
        MediaIoError::decode("Failed to initialize decoder: " + av_error_text(result)));
  }
  return {};
}

// The frame count only when the container states it, not when the library estimates it.
void set_stated_frame_count(const AVFormatContext& format, const AVStream& stream,
                            OpenedAudio& audio) {
  // Only a duration the stream states is used; one estimated, for instance from the bit rate,
  // leaves `n_frames` unset. For example, time base 1/90000, duration 900000 and rate 48000 give
  // 480000 frames at 1/48000.
  if (format.duration_estimation_method != AVFMT_DURATION_FROM_STREAM ||
      stream.duration == AV_NOPTS_VALUE || stream.duration <= 0 || stream.time_base.num <= 0 ||
      stream.time_base.den <= 0) {
    return;
  }
  const int sample_rate = stream.codecpar->sample_rate;
  if (sample_rate > 0) {
    const AVRational frame_unit{1, sample_rate};
    audio.n_frames =
        static_cast<std::uint64_t>(av_rescale_q(stream.duration, stream.time_base, frame_unit));
    audio.time_base = TimeBase{1, static_cast<std::uint32_t>(sample_rate)};
  } else {
    // Without a sample rate the count stays in the stream's own time-base units.
    audio.n_frames = static_cast<std::uint64_t>(stream.duration);
    audio.time_base = TimeBase{static_cast<std::uint32_t>(stream.time_base.num),
                               static_cast<std::uint32_t>(stream.time_base.den)};
  }
}

// The output channel layout, packet and frame.
Result<void> prepare_output(detail::OpenedAudioState& state, const AVChannelLayout& layout,
                            std::uint16_t channels) {
  int result = 0;
  // The stream's layout is kept when it has a known order and matches the clamped count; otherwise
  // the library's default layout for that many channels is used, such as plain stereo for 2.
  if (layout.order != AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels == channels) {
    result = av_channel_layout_copy(&state.output_layout, &layout);
  } else {
    av_channel_layout_default(&state.output_layout, channels);
  }
  state.packet = av_packet_alloc();
  state.frame = av_frame_alloc();
  // Anything allocated before a failure stays in `state` for its destructor to free.
  if (result < 0 || state.packet == nullptr || state.frame == nullptr) {
    return tl::unexpected(MediaIoError::decode("Failed to initialize decoder: out of memory"));
  }
  return {};
}

}  // namespace

Result<OpenedAudio> open_audio_as(const std::filesystem::path& path, ContainerUse use,
                                  ContainerChoice choice) {
  auto state = std::make_unique<detail::OpenedAudioState>();
  if (auto opened = state->reader.open(path, true, choice, use); !opened) {
    return tl::unexpected(opened.error());
  }
  auto audio = detail::open_audio_from(std::move(state));
  // Only MPEG audio that opened successfully is checked for trailing tags.
  if (audio && container_kind(*audio) == ContainerKind::MpegAudio) {
    // The reader takes an APE tag without its header for one more packet, which no decoder
    // can decode: the stream ends where the tags start.
    if (const auto start = detail::mpeg_audio_trailing_tags_start(path)) {
      // `read_track_packet` ends the stream at the first packet starting at or past this byte
      // offset.
      audio->state->tags_start = static_cast<std::int64_t>(*start);
    }
  }
  return audio;
}

// Steps run in order: choose the track, read its metadata, open the decoder, take the remaining
// bit depths from the decoder, set the frame count, then prepare output. On any failure `state` is
// dropped and frees what it holds.
Result<OpenedAudio> detail::open_audio_from(std::unique_ptr<OpenedAudioState> state) {
  AVFormatContext* format = state->reader.format();
  auto chosen = choose_audio_stream(*format);
  if (!chosen) return tl::unexpected(chosen.error());
  const AVStream* stream = chosen->stream;
  const AVCodecParameters& parameters = *stream->codecpar;

  OpenedAudio audio;
  audio.track_id = static_cast<std::uint32_t>(stream->index);
  audio.codec = CodecKind{static_cast<int>(parameters.codec_id)};
  // 44100 is assumed when the stream states no rate; `append_frame` checks every decoded frame's
  // rate against this value.
  audio.sample_rate =
      parameters.sample_rate > 0 ? static_cast<std::uint32_t>(parameters.sample_rate) : 44100;
  // Clamped to 65535 so the count fits in 16 bits.
  audio.channels = static_cast<std::uint16_t>(
      std::min(parameters.ch_layout.nb_channels, int{std::numeric_limits<std::uint16_t>::max()}));

  // Bit depth is tried in order from raw bits, coded bits, the ALAC record, then the decoder's raw
  // and coded bits, and may stay unknown.
  std::optional<std::uint32_t> bits = positive_bits(parameters.bits_per_raw_sample);
  if (!bits) bits = positive_bits(parameters.bits_per_coded_sample);
  if (!bits && parameters.codec_id == AV_CODEC_ID_ALAC) {
    bits = alac_config_bit_depth(parameters.extradata,
                                 static_cast<std::size_t>(std::max(parameters.extradata_size, 0)));
  }
  if (auto opened = open_decoder(*state, *chosen); !opened) return tl::unexpected(opened.error());
  if (!bits) bits = positive_bits(state->decoder->bits_per_raw_sample);
  if (!bits) bits = positive_bits(state->decoder->bits_per_coded_sample);
  audio.bits_per_sample = bits;

  set_stated_frame_count(*format, *stream, audio);
  if (auto prepared = prepare_output(*state, parameters.ch_layout, audio.channels); !prepared) {
    return tl::unexpected(prepared.error());
  }
  state->stream_index = stream->index;
  audio.state = std::move(state);
  return audio;
}

Result<OpenedAudio> open_audio(const std::filesystem::path& path) {
  return open_audio_as(path, ContainerUse::Decode);
}

namespace {

// Appends the frame as interleaved floats in the opened channel layout. A change of the
// channel count within the stream is mixed to the opened layout; a change of the sample
// rate cannot be followed and is an error.
Result<void> append_frame(const OpenedAudio& audio, detail::OpenedAudioState& state,
                          const AVFrame& frame, std::vector<float>& out) {
  // An empty frame adds nothing and does not touch the converter.
  if (frame.nb_samples <= 0) return {};
  // A frame rate of 0 means unknown and is accepted.
  if (frame.sample_rate > 0 && static_cast<std::uint32_t>(frame.sample_rate) != audio.sample_rate) {
    return tl::unexpected(MediaIoError::decode(
        "Decoder error: the sample rate changed within the stream from " +
        std::to_string(audio.sample_rate) + " Hz to " + std::to_string(frame.sample_rate) + " Hz"));
  }
  // The converter is reused while format, rate and layout stay the same. Any change frees it and
  // builds a new one for the new input.
  if (state.converter == nullptr || frame.format != state.converter_format ||
      frame.sample_rate != state.converter_rate ||
      av_channel_layout_compare(&frame.ch_layout, &state.converter_layout) != 0) {
    swr_free(&state.converter);
    av_channel_layout_uninit(&state.converter_layout);
    if (av_channel_layout_copy(&state.converter_layout, &frame.ch_layout) < 0) {
      return tl::unexpected(MediaIoError::decode("Decoder error: out of memory"));
    }
    state.converter_format = frame.format;
    state.converter_rate = frame.sample_rate;

    AVChannelLayout input_layout{};
    // A frame with the opened channel count is read as if it were in the output layout, so no
    // remixing happens. A frame with an unknown order gets the default layout for its count, so it
    // can be mixed; any other frame uses its own layout.
    if (frame.ch_layout.nb_channels == audio.channels) {
      av_channel_layout_copy(&input_layout, &state.output_layout);
    } else if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&input_layout, frame.ch_layout.nb_channels);
    } else {
      av_channel_layout_copy(&input_layout, &frame.ch_layout);
    }
    const int rate = static_cast<int>(audio.sample_rate);
    // The same rate on both sides means the converter changes only sample format and layout, to
    // interleaved 32-bit float.
    int result = swr_alloc_set_opts2(&state.converter, &state.output_layout, AV_SAMPLE_FMT_FLT,
                                     rate, &input_layout, static_cast<AVSampleFormat>(frame.format),
                                     rate, 0, nullptr);
    // Only the converter needs the input layout, so it is freed here on success and failure alike.
    av_channel_layout_uninit(&input_layout);
    if (result >= 0) result = swr_init(state.converter);
    if (result < 0) {
      swr_free(&state.converter);
      return tl::unexpected(MediaIoError::decode(
          "Decoder error: cannot convert " + std::to_string(frame.ch_layout.nb_channels) +
          " decoded channels to " + std::to_string(audio.channels) + ": " + av_error_text(result)));
    }
  }

  const std::size_t start = out.size();
  // Room for `nb_samples` per channel; for example, 1024 stereo samples add 2048 floats. It is
  // trimmed below to what was actually converted.
  out.resize(start + static_cast<std::size_t>(frame.nb_samples) * audio.channels);
  // Interleaved float is a single plane, so one target pointer serves all channels.
  auto* target = reinterpret_cast<std::uint8_t*>(out.data() + start);
  const int converted =
      swr_convert(state.converter, &target, frame.nb_samples,
                  const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
  if (converted < 0) {
    out.resize(start);
    return tl::unexpected(MediaIoError::decode("Decoder error: " + av_error_text(converted)));
  }
  out.resize(start + static_cast<std::size_t>(converted) * audio.channels);
  return {};
}

void warn_decode_error(detail::OpenedAudioState& state, int code) {
  // Counts the bad packet and prints one warning line to stderr; decoding goes on.
  ++state.malformed_packets;
  const std::string line = "Warning: decode error: " + av_error_text(code) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

enum class Received { Done, Malformed };

// Collects every frame the decoder has ready; Malformed when the packet's data was bad.
Result<Received> receive_frames(const OpenedAudio& audio, detail::OpenedAudioState& state,
                                std::vector<float>& out) {
  bool malformed = false;
  for (;;) {
    // Keeps receiving until the decoder wants input (EAGAIN) or is fully drained (EOF).
    const int result = avcodec_receive_frame(state.decoder, state.frame);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
      return malformed ? Received::Malformed : Received::Done;
    }
    if (result == AVERROR_INVALIDDATA) {
      // Collect what is left of the packet too, so the decoder is ready for the next one.
      malformed = true;
      // The invalid frame is skipped but remembered, and the remaining frames are still received.
      continue;
    }
    if (result < 0) {
      return tl::unexpected(MediaIoError::decode("Decoder error: " + av_error_text(result)));
    }
    auto appended = append_frame(audio, state, *state.frame, out);
    // The frame is released whether or not appending worked, so `state.frame` can be reused.
    av_frame_unref(state.frame);
    if (!appended) return tl::unexpected(appended.error());
  }
}

// Reads the next packet of the selected track into `state.packet`: true when there is one;
// false at the end of the stream, once the decoder is told so.
Result<bool> read_track_packet(detail::OpenedAudioState& state) {
  for (;;) {
    // Packets of other streams are dropped; the loop runs until a packet of the chosen track
    // arrives or the stream ends.
    const int read = av_read_frame(state.reader.format(), state.packet);
    if (read < 0) {
      if (state.reader.read_ends_stream(read)) break;
      const int io_error = state.reader.io_error();
      // The I/O context's own error is preferred when there is one.
      return tl::unexpected(MediaIoError::decode("Packet read error: " +
                                                 av_error_text(io_error != 0 ? io_error : read)));
    }
    if (state.packet->stream_index != state.stream_index) {
      av_packet_unref(state.packet);
      continue;
    }
    // The first packet at or past the trailing tags ends the stream just as end of file does.
    if (state.tags_start && state.packet->pos >= *state.tags_start) {
      av_packet_unref(state.packet);
      break;
    }
    return true;
  }
  // A null packet tells the decoder to drain; AVERROR_EOF means it was already draining and is
  // accepted.
  const int sent = avcodec_send_packet(state.decoder, nullptr);
  if (sent < 0 && sent != AVERROR_EOF) {
    return tl::unexpected(MediaIoError::decode("Decoder error: " + av_error_text(sent)));
  }
  state.draining = true;
  return false;
}

}  // namespace

// Returns samples for the next packet, which may be empty when the decoder needs more input; an
// empty optional once the stream has ended; or an error. Once ended, every later call returns an
// empty optional.
Result<std::optional<std::vector<float>>> decode_next_packet(OpenedAudio& audio) {
  if (!audio.state) {
    return tl::unexpected(MediaIoError::decode("Decoder error: the audio is not open"));
  }
  detail::OpenedAudioState& state = *audio.state;
  for (;;) {
    if (state.ended) return std::optional<std::vector<float>>{};
    if (state.draining) {
      // End of the stream: the frames the decoder still holds form the last block.
      state.ended = true;
      std::vector<float> samples;
      auto received = receive_frames(audio, state, samples);
      if (!received) return tl::unexpected(received.error());
      if (*received == Received::Malformed) warn_decode_error(state, AVERROR_INVALIDDATA);
      // An empty last block is reported as the end rather than as an empty vector.
      if (samples.empty()) return std::optional<std::vector<float>>{};
      return std::optional<std::vector<float>>{std::move(samples)};
    }

    auto read = read_track_packet(state);
    if (!read) return tl::unexpected(read.error());
    // No packet means draining has started; the next loop pass takes the drain branch.
    if (!*read) continue;
    const int sent = avcodec_send_packet(state.decoder, state.packet);
    av_packet_unref(state.packet);
    // A packet the decoder rejects as invalid is counted and skipped.
    if (sent == AVERROR_INVALIDDATA) {
      warn_decode_error(state, sent);
      continue;
    }
    if (sent < 0) {
      return tl::unexpected(MediaIoError::decode("Decoder error: " + av_error_text(sent)));
    }
    std::vector<float> samples;
    auto received = receive_frames(audio, state, samples);
    if (!received) return tl::unexpected(received.error());
    // Frames already received from a malformed packet are thrown away with `samples`.
    if (*received == Received::Malformed) {
      warn_decode_error(state, AVERROR_INVALIDDATA);
      continue;
    }
    return std::optional<std::vector<float>>{std::move(samples)};
  }
}

std::optional<double> container_duration_estimate(const OpenedAudio& audio) {
  // Expects an opened audio, since `audio.state` is used without a check. For example, duration
  // 441000 at 1/44100 gives 10.0 seconds.
  const AVStream* stream = selected_stream(audio);
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.den > 0) {
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }
  const AVFormatContext* format = audio.state->reader.format();
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    // The container duration is in AV_TIME_BASE units (microseconds), so 5000000 gives 5.0
    // seconds.
    return static_cast<double>(format->duration) / AV_TIME_BASE;
  }
  return std::nullopt;
}

}  // namespace corvantis::media_io
