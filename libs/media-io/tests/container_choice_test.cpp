// The container chosen by a file's first bytes against the library's probe of the content,
// and the probe with its tags from one open against the tag reader's own open.

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/probe.hpp"
#include "corvantis/media_io/tags.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace corvantis::media_io {
namespace {

namespace fs = std::filesystem;
using test_support::ffmpeg_convert;
using test_support::make_tone;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The demuxer name the first bytes give, or "" when they name none.
std::string named_by_first_bytes(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << file;
  const AVInputFormat* format = container_named_by_magic(fd);
  ::close(fd);
  return format != nullptr ? format->name : "";
}

// The demuxer name an open by the given choice ends with, or the open's error text.
std::string opened_as(const fs::path& file, ContainerChoice choice) {
  ContainerReader reader;
  auto opened = reader.open(file, true, choice);
  if (!opened) return "error: " + opened.error().to_string();
  return reader.format()->iformat->name;
}

// What an opened file says of its track.
std::string track_of(const OpenedAudio& audio) {
  return std::to_string(audio.track_id) + " " + codec_library_name(audio.codec) + " " +
         std::to_string(audio.sample_rate) + " Hz " + std::to_string(audio.channels) + " ch " +
         std::to_string(audio.bits_per_sample.value_or(0)) + " bits " +
         std::to_string(audio.n_frames.value_or(0)) + " frames";
}

// An ID3v2.4 tag of `body_size` bytes of padding, set in front of `file`.
void prepend_id3v2(const fs::path& file, std::size_t body_size) {
  std::string tag = "ID3";
  tag += '\x04';
  tag += '\x00';
  tag += '\x00';
  for (const int shift : {21, 14, 7, 0}) tag += static_cast<char>((body_size >> shift) & 0x7F);
  tag += std::string(body_size, '\0');
  write_file(file, tag + read_file(file));
}

// The RIFF header of a voice-recorder file of the kind that the WAV header only fronts.
std::string act_recording_bytes() {
  std::string bytes(1024, '\0');
  bytes.replace(0, 4, "RIFF");
  bytes.replace(8, 8, "WAVEfmt ");
  bytes[16] = 16;
  bytes[256] = static_cast<char>(0x84);
  return bytes;
}

TEST(ContainerChoice, FirstBytesNameTheContainerTheContentProbeFinds) {
  TempDir dir;
  const fs::path tone = dir / "tone.wav";
  ASSERT_TRUE(make_tone(tone, 0.5, 997, -6, 44100, 2));
  const struct {
    const char* name;
    std::vector<std::string> ffmpeg_options;  // empty: the tone itself, or bytes made below
    const char* named;                        // what the first bytes name ("" for none)
  } cases[] = {
      {"pcm.wav", {}, "wav"},
      {"float.wav", {"-c:a", "pcm_f32le"}, "wav"},
      {"rf64.wav", {"-c:a", "pcm_s24le", "-rf64", "always"}, "wav"},
      {"pcm.aiff", {"-c:a", "pcm_s16be"}, "aiff"},
      {"float.aiff", {"-c:a", "pcm_f32be"}, "aiff"},
      {"plain.flac", {"-c:a", "flac"}, "flac"},
      {"id3.flac", {"-c:a", "flac"}, "flac"},
      {"id3.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3"},
      {"bare.mp3",
       {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_xing", "0"},
       "mp3"},
      {"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}, "mp3"},
      {"big-id3.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0"}, "mp3"},
      {"layer2.mp2", {"-c:a", "mp2", "-b:a", "192k"}, ""},
      {"aac.m4a", {"-c:a", "aac", "-b:a", "96k"}, "mov,mp4,m4a,3gp,3g2,mj2"},
      {"alac.m4a", {"-c:a", "alac"}, "mov,mp4,m4a,3gp,3g2,mj2"},
      {"vorbis.ogg", {"-c:a", "libvorbis"}, "ogg"},
      {"opus.ogg", {"-c:a", "libopus", "-ar", "48000"}, "ogg"},
      {"pcm.caf", {"-c:a", "pcm_s16le", "-f", "caf"}, "caf"},
      {"adts.aac", {"-c:a", "aac", "-f", "adts"}, ""},
      {"audio.mka", {"-c:a", "flac"}, ""},
      {"junk.wav", {}, ""},
      {"header-only.wav", {}, "wav"},
      {"act-like.wav", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    const std::string name = c.name;
    if (!c.ffmpeg_options.empty()) {
      ASSERT_TRUE(ffmpeg_convert(tone, file, c.ffmpeg_options));
    } else if (name == "junk.wav") {
      write_file(file, std::string(5000, '\x42'));
    } else if (name == "header-only.wav") {
      write_file(file, std::string("RIFF\x04\x00\x00\x00WAVE", 12));
    } else if (name == "act-like.wav") {
      write_file(file, act_recording_bytes());
    } else {
      fs::copy_file(tone, file);
    }
    if (name == "id3.flac") prepend_id3v2(file, 3000);
    if (name == "big-id3.mp3") prepend_id3v2(file, 300000);  // beyond the probe's first reads

    EXPECT_EQ(named_by_first_bytes(file), c.named);
    // Opened either way, the file is read by the same demuxer, or refused with one text.
    EXPECT_EQ(opened_as(file, ContainerChoice::ByFirstBytes),
              opened_as(file, ContainerChoice::ByContentProbe));
    if (*c.named != '\0' && name != "header-only.wav") {
      EXPECT_EQ(opened_as(file, ContainerChoice::ByContentProbe), c.named);
    }
    // Opened as a probe opens it now, the track reads as it did opened by the content probe
    // to be decoded, and as it does opened to be decoded now.
    auto before = open_audio_as(file, ContainerUse::Decode, ContainerChoice::ByContentProbe);
    auto described = open_audio_as(file, ContainerUse::Describe);
    auto decoded = open_audio(file);
    ASSERT_EQ(described.has_value(), before.has_value());
    ASSERT_EQ(decoded.has_value(), before.has_value());
    if (before) {
      EXPECT_EQ(track_of(*described), track_of(*before));
      EXPECT_EQ(track_of(*decoded), track_of(*before));
    }
  }
}

TEST(ProbeAudioFileWithTags, GivesTheProbeAndTheTagReadersSummary) {
  TempDir dir;
  const fs::path tone = dir / "tone.wav";
  ASSERT_TRUE(make_tone(tone, 0.5, 997, -6, 44100, 2));
  const std::vector<std::string> tags = {"-metadata",       "title=Night Drive", "-metadata",
                                         "artist=Somebody", "-metadata",         "album=Roads"};
  const struct {
    const char* name;
    std::vector<std::string> codec;
  } cases[] = {{"tagged.mp3", {"-c:a", "libmp3lame"}},
               {"tagged.flac", {"-c:a", "flac"}},
               {"tagged.m4a", {"-c:a", "aac"}},
               {"tagged.wav", {"-c:a", "pcm_s16le"}},
               {"tagged.ogg", {"-c:a", "libvorbis"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    std::vector<std::string> options = c.codec;
    options.insert(options.end(), tags.begin(), tags.end());
    ASSERT_TRUE(ffmpeg_convert(tone, file, options));
    auto with_tags = probe_audio_file_with_tags(file);
    ASSERT_THAT(with_tags, test_support::IsOk());
    auto plain = probe_audio_file(file);
    ASSERT_THAT(plain, test_support::IsOk());
    auto summary = read_tags(file);
    ASSERT_TRUE(summary);
    EXPECT_EQ(with_tags->metadata_summary, *summary);
    EXPECT_EQ(with_tags->metadata_summary.title, "Night Drive");
    plain->metadata_summary = *summary;
    EXPECT_EQ(*with_tags, *plain);
  }
}

}  // namespace
}  // namespace corvantis::media_io
