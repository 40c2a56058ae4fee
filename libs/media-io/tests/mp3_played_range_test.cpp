// The playable range of real MP3 files against the installed ffmpeg: what ffmpeg plays of a
// file is, sample for sample, what the range keeps of this module's own whole decode (every
// frame, the encoder's delay and padding included). The files are encoded at test time and
// their header frames patched to the values players meet in the wild: joined files, frame
// counts that understate, overstate or make no sense, extreme delays and paddings, other
// encoders' tags, no tag at all, and the lower sample rates of MPEG-2 and MPEG-2.5.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "ffmpeg/playable_range.hpp"
#include "mp3/mp3_frames.hpp"

namespace corvantis::media_io::detail {
namespace {

using test_support::TempDir;

struct Decoded {
  std::vector<float> samples;  // interleaved
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// Every frame this module's decoder gives back for `file`.
Decoded decoded_whole(const std::filesystem::path& file) {
  Decoded decoded;
  auto audio = open_audio(file);
  EXPECT_THAT(audio, test_support::IsOk());
  if (!audio) return decoded;
  decoded.channels = audio->channels;
  decoded.sample_rate = audio->sample_rate;
  for (;;) {
    auto block = decode_next_packet(*audio);
    EXPECT_THAT(block, test_support::IsOk());
    if (!block || !*block) return decoded;
    decoded.samples.insert(decoded.samples.end(), (*block)->begin(), (*block)->end());
  }
}

// What ffmpeg plays of each file: its samples as it writes them out, every channel. One run
// for all of them: starting ffmpeg takes longer than decoding a short file.
std::vector<std::vector<float>> played_by_ffmpeg(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (const auto& file : files) argv.insert(argv.end(), {"-i", file.string()});
  for (std::size_t i = 0; i < files.size(); ++i) {
    argv.insert(argv.end(),
                {"-map", std::to_string(i) + ":a", "-f", "f32le", files[i].string() + ".f32"});
  }
  std::vector<std::vector<float>> played(files.size());
  if (!test_support::run_or_fail(argv)) return played;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string bytes = test_support::read_file(files[i].string() + ".f32");
    played[i].resize(bytes.size() / sizeof(float));
    std::memcpy(played[i].data(), bytes.data(), played[i].size() * sizeof(float));
  }
  return played;
}

// The frames of `decoded` that `range` keeps (all of them without a range), piece by piece.
std::vector<float> kept_of(const Decoded& decoded, const std::optional<PlayableRange>& range) {
  if (!range) return decoded.samples;
  const std::uint64_t frames = decoded.frames();
  if (frames <= range->first_frame()) return {};
  std::vector<float> kept;
  for (const PlayedPiece& piece : range->pieces) {
    const std::uint64_t from = std::min(piece.begin, frames);
    const std::uint64_t to = std::clamp(piece.end.value_or(frames), from, frames);
    kept.insert(kept.end(),
                decoded.samples.begin() + static_cast<std::ptrdiff_t>(from * decoded.channels),
                decoded.samples.begin() + static_cast<std::ptrdiff_t>(to * decoded.channels));
  }
  return kept;
}

// ---- header frame patches ------------------------------------------------------------

using Bytes = std::string;

// Where the fields of the Xing or Info tag of the file's header frame lie.
struct TagFields {
  std::size_t name = 0;
  std::size_t flags = 0;
  std::size_t frames = 0;  // 0: the tag holds no frame count
  std::size_t encoder = 0;
};

std::uint32_t be32_at(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

void put_be(Bytes& bytes, std::size_t at, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xFF);
  }
}

std::optional<TagFields> tag_fields(const Bytes& bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const FirstFrame frame = find_first_mp3_frame({data, bytes.size()});
  if (frame.state != FirstFrame::State::Found) return std::nullopt;
  const std::size_t at = frame.start;
  const bool mpeg1 = ((data[at + 1] >> 3) & 0x3) == 0x3;
  const bool mono = ((data[at + 3] >> 6) & 0x3) == 0x3;
  TagFields fields;
  fields.name = at + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  fields.flags = fields.name + 4;
  const std::uint32_t flags = be32_at(bytes, fields.flags);
  std::size_t next = fields.flags + 4;
  if ((flags & 0x1) != 0) {
    fields.frames = next;
    next += 4;
  }
  next +=
      ((flags & 0x2) != 0 ? 4 : 0) + ((flags & 0x4) != 0 ? 100 : 0) + ((flags & 0x8) != 0 ? 4 : 0);
  fields.encoder = next;
  return fields;
}

// Changes to a header frame's tag; unset fields keep their value.
struct Patch {
  std::optional<std::uint32_t> frames = std::nullopt;
  std::optional<std::uint32_t> delay = std::nullopt;
  std::optional<std::uint32_t> padding = std::nullopt;
  std::optional<std::string> encoder = std::nullopt;  // the first bytes of the encoder's name
  std::optional<std::string> name = std::nullopt;     // "Xing" or "Info" (or anything else)
};

Bytes patched(Bytes bytes, const Patch& patch) {
  const auto fields = tag_fields(bytes);
  EXPECT_TRUE(fields) << "no header frame";
  if (!fields) return bytes;
  if (patch.frames) {
    EXPECT_NE(fields->frames, 0u) << "the tag holds no frame count";
    put_be(bytes, fields->frames, *patch.frames, 4);
  }
  const std::size_t delays = fields->encoder + 21;
  const std::uint32_t field = be32_at(bytes, delays) >> 8;
  const std::uint32_t delay = patch.delay.value_or(field >> 12);
  const std::uint32_t padding = patch.padding.value_or(field & 0xFFF);
  put_be(bytes, delays, (delay << 12) | padding, 3);
  if (patch.encoder) bytes.replace(fields->encoder, patch.encoder->size(), *patch.encoder);
  if (patch.name) bytes.replace(fields->name, 4, *patch.name);
  return bytes;
}

std::uint32_t stated_frames(const Bytes& bytes) {
  const auto fields = tag_fields(bytes);
  return fields && fields->frames != 0 ? be32_at(bytes, fields->frames) : 0;
}

// A VBRI header frame (the other encoder's tag, which states no delay) in front of an
// untagged stream: a frame of the stream's first frame's length, silent, with the tag 32
// bytes behind its header.
Bytes behind_vbri_frame(const Bytes& untagged) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(untagged.data());
  const FirstFrame first = find_first_mp3_frame({data, untagged.size()});
  EXPECT_EQ(first.state, FirstFrame::State::Found);
  Bytes frame(first.end - first.start, '\0');
  frame.replace(0, 4, untagged.substr(first.start, 4));
  frame.replace(36, 4, "VBRI");
  put_be(frame, 40, 1, 2);                                                  // version
  put_be(frame, 42, 576, 2);                                                // delay
  put_be(frame, 44, 75, 2);                                                 // quality
  put_be(frame, 46, static_cast<std::uint32_t>(untagged.size()), 4);        // bytes
  put_be(frame, 50, static_cast<std::uint32_t>(untagged.size() / 418), 4);  // frames
  return untagged.substr(0, first.start) + frame + untagged.substr(first.start);
}

// An ID3v2 tag of `size` bytes of padding, as a large picture makes one.
Bytes id3v2_tag(std::uint32_t size) {
  Bytes tag{'I', 'D', '3', 4, 0, 0};
  for (const int shift : {21, 14, 7, 0}) tag.push_back(static_cast<char>((size >> shift) & 0x7F));
  return tag + Bytes(size, '\0');
}

// ---- the table --------------------------------------------------------------------------

// One MP3 to encode from music-like sound (two plucked notes under a tremolo).
struct Source {
  std::string name;
  double seconds;
  int rate;
  int channels;
  std::vector<std::string> encoding;  // ffmpeg's output options after the encoder's
};

// The sources encoded by libmp3lame through ffmpeg, each file's bytes in the order given.
std::vector<Bytes> encoded(const TempDir& dir, const std::vector<Source>& sources) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (const Source& source : sources) {
    const std::string wav = (dir / (source.name + ".wav")).string();
    const std::string rate = std::to_string(source.rate);
    const std::string channels = std::to_string(source.channels);
    const std::string seconds = std::to_string(source.seconds);
    test_support::run_or_fail({"sox",   "-q",  "-n",      "-r",    rate,    "-c",    channels,
                               "-b",    "16",  wav,       "synth", seconds, "pluck", "220",
                               "pluck", "330", "tremolo", "3",     "40",    "vol",   "-6dB"});
    argv.insert(argv.end(), {"-i", wav});
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    argv.insert(argv.end(), {"-map", std::to_string(i) + ":a", "-c:a", "libmp3lame"});
    argv.insert(argv.end(), sources[i].encoding.begin(), sources[i].encoding.end());
    argv.push_back((dir / (sources[i].name + ".mp3")).string());
  }
  test_support::run_or_fail(argv);
  std::vector<Bytes> files;
  for (const Source& source : sources) {
    files.push_back(test_support::read_file(dir / (source.name + ".mp3")));
  }
  return files;
}

TEST(Mp3PlayedRange, KeepsWhatFfmpegPlays) {
  TempDir dir;
  // LAME-tagged by ffmpeg's muxer (behind an ID3v2 tag), and untagged streams to append.
  const std::vector<std::string> plain{"-write_xing", "0", "-write_id3v2", "0"};
  const auto with = [](std::vector<std::string> options, const std::vector<std::string>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
  };
  const std::vector<Bytes> sources =
      encoded(dir, {
                       // name, seconds, rate, channels, options
                       {"stereo", 2, 44100, 2, {"-b:a", "128k"}},
                       {"untagged", 4, 44100, 2, with({"-b:a", "128k"}, plain)},
                       {"short", 0.04, 44100, 2, with({"-b:a", "128k"}, plain)},
                       {"second", 4, 44100, 2, {"-b:a", "128k", "-write_id3v2", "0"}},
                       {"mpeg2", 2, 22050, 2, {"-b:a", "64k"}},
                       {"mpeg25", 2, 8000, 1, {"-b:a", "16k"}},
                       {"mono48", 2, 48000, 1, {"-b:a", "96k"}},
                   });
  const Bytes& stereo = sources[0];
  const Bytes& untagged = sources[1];
  const Bytes& short_untagged = sources[2];
  const Bytes& second_tagged = sources[3];
  const Bytes& mpeg2 = sources[4];
  const Bytes& mpeg25 = sources[5];
  const Bytes& mono48 = sources[6];
  const std::uint32_t stereo_frames = stated_frames(stereo);
  ASSERT_GT(stereo_frames, 50u);

  struct Case {
    const char* name;
    Bytes file;
  };
  const std::vector<Case> cases{
      // name, file
      {"as ffmpeg writes it", stereo},
      {"named LAME", patched(stereo, {.encoder = "LAME3.100"})},
      {"a Xing tag", patched(stereo, {.name = "Xing"})},
      {"frame count understated", patched(stereo, {.frames = stereo_frames / 2})},
      {"frame count overstated", patched(stereo, {.frames = stereo_frames * 2})},
      {"frame count 0", patched(stereo, {.frames = 0})},
      {"frame count 1", patched(stereo, {.frames = 1})},
      {"frame count 2", patched(stereo, {.frames = 2})},
      {"frame count 0xFFFFFFFF", patched(stereo, {.frames = 0xFFFFFFFF})},
      {"delay 4095", patched(stereo, {.delay = 4095})},
      {"padding 4095", patched(stereo, {.padding = 4095})},
      {"delay and padding 0", patched(stereo, {.delay = 0, .padding = 0})},
      {"padding 529, the decoder's delay", patched(stereo, {.padding = 529})},
      {"padding 530", patched(stereo, {.padding = 530})},
      {"frame count 1, delay and padding 4095",
       patched(stereo, {.frames = 1, .delay = 4095, .padding = 4095})},
      {"padding window starting at frame 0",
       patched(stereo, {.frames = 2, .delay = 0, .padding = 2 * 1152 + 529})},
      {"padding window starting before frame 0",
       patched(stereo, {.frames = 2, .delay = 0, .padding = 2 * 1152 + 530})},
      {"another encoder's tag", patched(stereo, {.encoder = "GOGO"})},
      {"no tag name", patched(stereo, {.name = "abcd"})},
      {"no Xing frame", untagged},
      {"a VBRI frame", behind_vbri_frame(untagged)},
      {"behind a 200 KiB ID3v2 tag", id3v2_tag(200 << 10) + stereo},
      {"joined: untagged audio appended", stereo + untagged},
      {"joined: a second tagged file appended", stereo + second_tagged},
      {"joined: a little untagged audio appended", stereo + short_untagged},
      {"MPEG-2 at 22.05 kHz", mpeg2},
      {"MPEG-2, frame count 2", patched(mpeg2, {.frames = 2})},
      {"MPEG-2, frame count 3, delay 4095", patched(mpeg2, {.frames = 3, .delay = 4095})},
      {"MPEG-2, frame count 1, padding 4095", patched(mpeg2, {.frames = 1, .padding = 4095})},
      {"MPEG-2.5 mono at 8 kHz", mpeg25},
      {"MPEG-2.5, frame count 2, padding 4095", patched(mpeg25, {.frames = 2, .padding = 4095})},
      {"MPEG-2.5, frame count 4, delay 4095", patched(mpeg25, {.frames = 4, .delay = 4095})},
      {"mono at 48 kHz", mono48},
  };
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    files.push_back(dir / ("case" + std::to_string(i) + ".mp3"));
    test_support::write_file(files.back(), cases[i].file);
  }
  const auto played_all = played_by_ffmpeg(files);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Decoded whole = decoded_whole(files[i]);
    ASSERT_GT(whole.frames(), 0u);
    const auto read = mp3_file_range(files[i]);
    ASSERT_TRUE(read.has_value());
    const std::optional<PlayableRange>& range = *read;
    const std::vector<float> kept = kept_of(whole, range);
    const std::vector<float>& played = played_all[i];
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(kept.size() / whole.channels, played.size() / whole.channels)
        << "frames: ffmpeg plays " << played.size() / whole.channels << " of " << whole.frames();
    if (range) {
      EXPECT_EQ(range->heard_frames(whole.frames()), kept.size() / whole.channels);
      EXPECT_EQ(range->pieces.back().end, std::nullopt);
    }
    const auto differs = std::mismatch(kept.begin(), kept.end(), played.begin(), played.end());
    EXPECT_TRUE(differs.first == kept.end() && differs.second == played.end())
        << "first difference at frame " << (differs.first - kept.begin()) / whole.channels;
  }
}

}  // namespace
}  // namespace corvantis::media_io::detail
