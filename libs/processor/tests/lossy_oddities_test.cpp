// Files as they come from the world (joined, with lying or missing length fields, at low rates,
// starting loud, with odd edit lists, shorter than an encoder's delay, ALAC cut by a stream
// copy, named as what they are not, tagged in every version), normalised in both modes and
// decoded by ffmpeg beside their source: each output is in its source's own format, plays as
// long as its source, its sound starts on the same frame, and every block of 2,048 frames, the
// first included, holds the gained source within the codec's noise, so that a burst at the
// start, a cut or a shift all fail. The record says what was done and its verdict on the lengths
// goes with them: where they agree, no discrepancy is reported.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/mp3_gain.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/media_io/wav_writer.hpp"
#include "corvantis/processor/limiter.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/test_support/ape_tag.hpp"
#include "corvantis/test_support/heard_audio.hpp"
#include "corvantis/test_support/id3v2_tag.hpp"
#include "corvantis/test_support/lame_extension.hpp"
#include "corvantis/test_support/mp4_edits.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::CheckStatus;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using audio_core::ProcessingPlan;
using Bytes = std::string;

// How loud a chord is at each time (in seconds), as a factor; at full strength without one.
using Level = std::function<double(double)>;

// A chord with a bass note that starts at full strength on its first frame (a track cut to
// start on the beat) and fades out over its last 50 ms, as a 16-bit WAV.
fs::path chord(const fs::path& folder, const std::string& name, double seconds,
               std::uint32_t rate = 44100, std::uint16_t channels = 2, int variant = 0,
               std::size_t silence_before = 0, const Level& level = {}) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  const std::size_t fade = std::min<std::size_t>(frames, rate / 20);
  std::vector<float> samples((silence_before + frames) * channels, 0.0f);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double x = 0.0;
    for (const auto& [hz, phase] : {std::pair{220.0, 1.0}, {277.2, 2.0}, {329.6, 0.5}}) {
      x += 0.22 * std::sin(2 * M_PI * hz * t + phase + variant);
    }
    x += 0.08 * std::sin(2 * M_PI * 55.0 * t + 0.3 + variant);
    if (i >= frames - fade) x *= static_cast<double>(frames - i) / static_cast<double>(fade);
    if (level) x *= level(t);
    for (std::uint16_t c = 0; c < channels; ++c) {
      samples[(silence_before + i) * channels + c] = static_cast<float>(c == 0 ? x : 0.9 * x);
    }
  }
  const fs::path wav = folder / (name + ".wav");
  EXPECT_TRUE(media_io::write_wav_direct(wav, samples, channels, rate, 16, false).has_value());
  return wav;
}

fs::path encoded(const fs::path& wav, const std::string& name,
                 const std::vector<std::string>& arguments) {
  const fs::path file = wav.parent_path() / name;
  EXPECT_TRUE(test_support::ffmpeg_convert(wav, file, arguments));
  return file;
}

const std::vector<std::string> kLame{"-c:a", "libmp3lame", "-b:a", "192k"};
const std::vector<std::string> kAac{"-c:a", "aac", "-b:a", "256k", "-movie_timescale", "44100"};
const std::vector<std::string> kAlac{"-c:a", "alac", "-movie_timescale", "44100"};

using test_support::be32_at;
using test_support::put_be32;

// Where the first MPEG audio frame starts, behind the ID3v2 tags.
std::size_t first_frame(const Bytes& bytes) {
  std::size_t at = 0;
  while (bytes.compare(at, 3, "ID3") == 0) {
    std::size_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) size = (size << 7) | (bytes[at + i] & 0x7F);
    at += 10 + size + ((bytes[at + 5] & 0x10) != 0 ? 10 : 0);
  }
  return at;
}

// The header frame's Xing/Info tag of an MPEG-1 stereo or MPEG-2 stereo file.
std::size_t xing_tag(const Bytes& bytes) {
  const std::size_t frame = first_frame(bytes);
  const bool mpeg1 = ((bytes[frame + 1] >> 3) & 0x3) == 0x3;
  return frame + 4 + (mpeg1 ? 32 : 17);
}

// The header frame's frame count set to `count`.
Bytes with_frame_count(Bytes bytes, std::uint32_t count) {
  put_be32(bytes, xing_tag(bytes) + 8, count);
  return bytes;
}

// A file without a Xing frame, with a Fraunhofer VBRI header frame put in front of its frames.
Bytes with_vbri_frame(const Bytes& bytes) {
  const std::size_t at = first_frame(bytes);
  const auto* header = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
  constexpr std::uint32_t kKbps[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                     112, 128, 160, 192, 224, 256, 320};
  constexpr std::uint32_t kRates[] = {44100, 48000, 32000};
  const std::size_t length =
      144000 * kKbps[header[2] >> 4] / kRates[(header[2] >> 2) & 3] + ((header[2] >> 1) & 1);
  Bytes frame(length, '\0');
  frame.replace(0, 4, bytes, at, 4);
  Bytes vbri = "VBRI" + Bytes{0, 1, 0, 0, 0, 75} + Bytes(8, '\0') + Bytes{0, 0, 0, 1, 0, 2, 0, 1};
  put_be32(vbri, 10, static_cast<std::uint32_t>(bytes.size() - at + length));
  put_be32(vbri, 14, static_cast<std::uint32_t>((bytes.size() - at) / length));
  frame.replace(36, vbri.size(), vbri);
  return bytes.substr(0, at) + frame + bytes.substr(at);
}

using test_support::mp4_box;

std::size_t edit_list(const Bytes& bytes) {
  return test_support::mp4_edit_list(bytes);
}

// The one edit starting `frames` later and as much shorter (an encoder delay as long as the
// 2,112 frames some encoders state, before a loud start).
Bytes with_later_start(Bytes bytes, std::uint32_t frames) {
  const std::size_t elst = edit_list(bytes);
  put_be32(bytes, elst + 16, be32_at(bytes, elst + 16) - frames);
  put_be32(bytes, elst + 20, be32_at(bytes, elst + 20) + frames);
  return bytes;
}

Bytes without_edit_list(Bytes bytes) {
  bytes.replace(edit_list(bytes) + 4, 4, "free");
  return bytes;
}

// One entry of an edit list, in frames where the movie's timescale is the sample rate: the media
// from `media_time` on (-1: a pause, no media) for `duration` ticks.
using Edit = test_support::Mp4Edit;

Bytes with_edits(Bytes bytes, const std::vector<Edit>& edits) {
  return test_support::with_mp4_edits(std::move(bytes), edits);
}

// A pause (an empty edit of 0.1 s) before the media's edit.
Bytes with_pause_before(Bytes bytes) {
  const std::size_t elst = edit_list(bytes);
  const Edit media{be32_at(bytes, elst + 20), be32_at(bytes, elst + 16)};
  return with_edits(std::move(bytes), {{-1, 4410}, media});
}

fs::path written(const fs::path& file, const Bytes& bytes) {
  test_support::write_file(file, bytes);
  return file;
}

// The rows' sources, each made in `dir` under the row's name.
using Maker = std::function<fs::path(const fs::path& dir)>;

fs::path lame_mp3(const fs::path& dir) {
  return encoded(chord(dir, "lame", 2.0), "lame.mp3", kLame);
}

Maker with_count(const char* name, std::function<std::uint32_t(std::uint32_t)> count) {
  return [name, count](const fs::path& dir) {
    const Bytes bytes = test_support::read_file(lame_mp3(dir));
    const std::uint32_t stated = be32_at(bytes, xing_tag(bytes) + 8);
    return written(dir / name, with_frame_count(bytes, count(stated)));
  };
}

// A LAME-tagged MP3 with a second MP3 appended (with its own header frame, or without; its
// ID3v2 tag left in front of it, or not).
Maker joined(const char* name, bool second_tagged, bool second_id3 = false) {
  return [name, second_tagged, second_id3](const fs::path& dir) {
    const Bytes first = test_support::read_file(lame_mp3(dir));
    std::vector<std::string> second_encoding = kLame;
    if (!second_tagged) second_encoding.insert(second_encoding.end(), {"-write_xing", "0"});
    const Bytes second = test_support::read_file(
        encoded(chord(dir, "second", 1.5, 44100, 2, 1), "second.mp3", second_encoding));
    return written(dir / name, first + second.substr(second_id3 ? 0 : first_frame(second)));
  };
}

// A LAME-tagged MP3 whose header frame states a ReplayGain level, behind an ID3v2 tag of version
// 2.`major` (with a footer in 2.4) holding frames only 2.4 knows and items that name its level,
// stacked before ffmpeg's own tag, and followed by an APE tag of level items and an ID3v1 tag.
Maker tagged(const char* name, int major) {
  return [name, major](const fs::path& dir) {
    const Bytes mp3 = test_support::read_file(lame_mp3(dir));
    const Bytes levelled = test_support::with_lame_level_fields(
        mp3, first_frame(mp3), Bytes("\x00\x80\x00\x00\x2C\x4B\x4C\x4B", 8));
    const auto frames = test_support::id3v2_frames_with_level_items(major);
    const Bytes head = major == 4 ? test_support::id3v2_tag(4, frames.all, 0, 0x10)
                                  : test_support::id3v2_tag(major, frames.all, 64);
    const Bytes tail = test_support::ape_tag({{"REPLAYGAIN_TRACK_GAIN", "+3.48 dB"},
                                              {"Artist", "Corvid"},
                                              {"MP3GAIN_MINMAX", "101,210"}}) +
                       "TAG" + Bytes(124, '\0') + '\xFF';
    return written(dir / name, head + levelled + tail);
  };
}

// An ALAC stream made by ffmpeg and cut `seconds` in by a stream copy: its edit list starts
// that far into its first packet (of 4,096 frames).
Maker alac_cut(const char* name, const char* seconds) {
  return [name, seconds](const fs::path& dir) {
    const fs::path whole = encoded(chord(dir, "plain", 2.0), "whole.m4a", kAlac);
    const fs::path cut = dir / name;
    EXPECT_TRUE(
        test_support::run_or_fail({"ffmpeg", "-nostdin", "-loglevel", "error", "-ss", seconds, "-i",
                                   whole.string(), "-c", "copy", cut.string()}));
    return cut;
  };
}

// The first `fraction` of the bytes of `file`, as `name`: a download cut short.
Maker cut_short(const char* name, Maker whole, double fraction) {
  return [=](const fs::path& dir) {
    const Bytes bytes = test_support::read_file(whole(dir));
    const auto kept = static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction);
    return written(dir / name, bytes.substr(0, kept));
  };
}

// How a row's source is heard, mixed to one channel: by ffmpeg, or by the row's own account.
using Heard = std::function<std::vector<float>(const fs::path& source)>;

// A run of what plays: frames [begin, end) of the unedited decode, or `silence` frames.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t silence = 0;
};

// The source as its edit list says it plays: the pieces of its media, decoded by ffmpeg with
// the edit list left unapplied (ffmpeg keeps only whole packets of an edit after the first).
Heard as_edited(std::vector<Piece> pieces) {
  return [pieces](const fs::path& source) {
    const std::vector<float> media = test_support::decoded_by_ffmpeg_unedited(source);
    std::vector<float> heard;
    for (const Piece& piece : pieces) {
      if (piece.silence > 0) {
        heard.insert(heard.end(), piece.silence, 0.0f);
        continue;
      }
      const std::size_t end = std::min(piece.end, media.size());
      const std::size_t begin = std::min(piece.begin, end);
      heard.insert(heard.end(), media.begin() + static_cast<std::ptrdiff_t>(begin),
                   media.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return heard;
  };
}

// An MP4 as its edit list says it plays (its media at 44.1 kHz): the pieces of its media in
// order, a pause before them passed over, one behind them heard. ffmpeg honours where an edit
// starts, but plays the last packet an edit reaches to its end.
std::vector<float> as_its_edit_list_says(const fs::path& file) {
  const Bytes bytes = test_support::read_file(file);
  const std::size_t mvhd = mp4_box(bytes, {"moov", "mvhd"});
  const std::size_t elst = edit_list(bytes);
  EXPECT_TRUE(mvhd != Bytes::npos && bytes[mvhd + 8] == 0 && bytes[elst + 8] == 0);
  const double frames_per_unit = 44100.0 / be32_at(bytes, mvhd + 20);
  std::vector<Piece> pieces;
  for (std::uint32_t i = 0; i < be32_at(bytes, elst + 12); ++i) {
    const auto frames = static_cast<std::size_t>(
        std::llround(be32_at(bytes, elst + 16 + 12 * i) * frames_per_unit));
    const auto media_time = static_cast<std::int32_t>(be32_at(bytes, elst + 20 + 12 * i));
    if (media_time < 0) {
      if (!pieces.empty()) pieces.push_back({0, 0, frames});
      continue;
    }
    const auto begin = static_cast<std::size_t>(media_time);
    pieces.push_back({begin, begin + frames});
  }
  return as_edited(std::move(pieces))(file);
}

// What the record says of a row's source.
enum class Verdict {
  Whole,    // its decode is the track: lengths that agree are a match
  Damaged,  // its decode ends early or skips packets: never a plain match
  Refused,  // its timing cannot be honoured: the track fails before anything is written
};

struct Row {
  const char* name;
  Maker make;
  // Of a re-encode, in every block where the source sounds: an MP3 encoder's first frames, and
  // any encoder's pre-echo where the heard source goes from silence to full strength within a
  // block, come to about 26 dB; an AAC encoder's first frames after silence, 35 dB or more; a
  // track too short to measure is not held to one; an AAC re-encode of another codec's fade, or
  // of a cut between two edits, some 22 dB. The frame gain's output is its source, gained, all
  // but exactly; a lossless one differs from it by the 16-bit rounding alone (some 50 dB under
  // the fade at the end).
  double least_snr_db;
  bool lossless;  // re-encoded without loss in both modes
  Heard heard = test_support::decoded_by_ffmpeg;
  Verdict verdict = Verdict::Whole;
  // How the output is heard: by ffmpeg (when empty), or, where the source's frames end within a
  // packet of the output's (an edit list of several edits, or of an MP3's frames), as its edit
  // list says.
  Heard heard_output = {};
  bool pcm = false;  // written as PCM in both modes
  // Under MatchTarget, gained 3 dB past its ceiling: the limiter shapes what plays.
  bool limited = false;
};

// Edits of a 2 s chord: 0.6 s from the start of its sound, then 0.5 s from 1 s on; the AAC
// encoder's delay (1,024 frames) ahead of the sound, none in ALAC.
std::vector<Edit> two_edits(std::int64_t delay, bool pause) {
  std::vector<Edit> edits{{delay, 26460}, {delay + 44100, 22050}};
  if (pause) edits.insert(edits.begin() + 1, {-1, 4410});
  return edits;
}

Heard heard_edits(std::size_t delay, bool pause) {
  std::vector<Piece> pieces{{delay, delay + 26460}, {delay + 44100, delay + 44100 + 22050}};
  if (pause) pieces.insert(pieces.begin() + 1, Piece{0, 0, 4410});
  return as_edited(std::move(pieces));
}

std::vector<Row> rows() {
  using std::vector;
  const auto plain = [](const char* name, double seconds, std::uint32_t rate,
                        std::uint16_t channels, vector<std::string> encoding) -> Maker {
    return [=](const fs::path& dir) {
      return encoded(chord(dir, "plain", seconds, rate, channels), name, encoding);
    };
  };
  const auto m4a_edited = [](const char* name, std::function<Bytes(Bytes)> edit,
                             std::size_t silence_before = 0,
                             const vector<std::string>& encoding = kAac) -> Maker {
    return [=](const fs::path& dir) {
      const fs::path m4a =
          encoded(chord(dir, "plain", 2.0, 44100, 2, 0, silence_before), "plain.m4a", encoding);
      return written(dir / name, edit(test_support::read_file(m4a)));
    };
  };
  const auto edited = [&](const char* name, const vector<std::string>& encoding, std::int64_t delay,
                          bool pause) {
    const std::vector<Edit> edits = two_edits(delay, pause);
    return m4a_edited(
        name, [edits](Bytes b) { return with_edits(b, edits); }, 0, encoding);
  };
  return {
      // name, source, least block SNR of a re-encode, lossless
      {"joined.mp3", joined("joined.mp3", false), 25, false},
      {"joined-tagged.mp3", joined("joined-tagged.mp3", true), 25, false},
      // A second stream's tags within the first break a frame, which the decoder passes over.
      {"joined-whole.mp3", joined("joined-whole.mp3", true, true), 25, false,
       test_support::decoded_by_ffmpeg, Verdict::Damaged},
      {"understated.mp3", with_count("understated.mp3", [](auto n) { return n / 2; }), 25, false},
      // Headers that state more than the file holds: it ends well before what it states.
      {"overstated.mp3", with_count("overstated.mp3", [](auto n) { return 2 * n; }), 25, false,
       test_support::decoded_by_ffmpeg, Verdict::Damaged},
      {"count-1.mp3", with_count("count-1.mp3", [](auto) { return 1u; }), 25, false},
      {"count-0.mp3", with_count("count-0.mp3", [](auto) { return 0u; }), 25, false},
      {"count-max.mp3", with_count("count-max.mp3", [](auto) { return 0xFFFFFFFFu; }), 25, false,
       test_support::decoded_by_ffmpeg, Verdict::Damaged},
      {"no-xing.mp3",
       plain("no-xing.mp3", 2.0, 44100, 2, {"-c:a", "libmp3lame", "-write_xing", "0"}), 25, false},
      {"vbri.mp3",
       [](const fs::path& dir) {
         const fs::path bare = encoded(chord(dir, "plain", 2.0), "bare.mp3",
                                       {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"});
         return written(dir / "vbri.mp3", with_vbri_frame(test_support::read_file(bare)));
       },
       25, false},
      {"mpeg2-22k.mp3",
       plain("mpeg2-22k.mp3", 2.0, 22050, 2, {"-c:a", "libmp3lame", "-b:a", "64k"}), 25, false},
      {"mpeg25-8k.mp3", plain("mpeg25-8k.mp3", 2.0, 8000, 2, {"-c:a", "libmp3lame", "-b:a", "24k"}),
       25, false},
      {"mono-48k.mp3", plain("mono-48k.mp3", 2.0, 48000, 1, {"-c:a", "libmp3lame"}), 25, false},
      {"short.mp3", plain("short.mp3", 300.0 / 44100, 44100, 2, kLame), 0, false},
      {"loud.m4a",
       m4a_edited(
           "loud.m4a", [](Bytes b) { return with_later_start(b, 1088); }, 1088),
       30, false},
      {"loud.aac", plain("loud.aac", 2.0, 44100, 2, {"-c:a", "aac", "-b:a", "256k"}), 25, false},
      {"no-edit-list.m4a", m4a_edited("no-edit-list.m4a", without_edit_list), 30, false},
      {"pause-first.m4a", m4a_edited("pause-first.m4a", with_pause_before), 30, false},
      {"ends-loud.m4a",
       [](const fs::path& dir) {
         std::vector<std::string> cut = kAac;
         cut.insert(cut.end(), {"-t", "2"});  // before the chord's fade
         return encoded(chord(dir, "plain", 2.5), "ends-loud.m4a", cut);
       },
       30, false},
      {"short.m4a", plain("short.m4a", 500.0 / 44100, 44100, 2, kAac), 40, false},
      {"alac-skips-128.m4a",
       [](const fs::path& dir) {
         const fs::path alac = encoded(chord(dir, "plain", 2.0), "plain.m4a", kAlac);
         return written(dir / "alac-skips-128.m4a",
                        with_later_start(test_support::read_file(alac), 128));
       },
       40, true},
      {"alac-cut-0.5.m4a", alac_cut("alac-cut-0.5.m4a", "0.5"), 40, true},
      {"alac-cut-1.62.m4a", alac_cut("alac-cut-1.62.m4a", "1.62"), 40, true},
      {"mp3-in.m4a",
       plain("mp3-in.m4a", 2.0, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp4"}), 20,
       false, as_its_edit_list_says, Verdict::Whole, as_its_edit_list_says},
      {"two-edits.m4a", edited("two-edits.m4a", kAac, 1024, false), 20, false,
       heard_edits(1024, false), Verdict::Whole, as_its_edit_list_says},
      {"pause-between.m4a", edited("pause-between.m4a", kAac, 1024, true), 20, false,
       heard_edits(1024, true), Verdict::Whole, as_its_edit_list_says, false, true},
      {"alac-two-edits.m4a", edited("alac-two-edits.m4a", kAlac, 0, false), 40, true,
       heard_edits(0, false)},
      {"alac-pause-between.m4a",
       edited("alac-pause-between.m4a", kAlac, 0, true),
       40,
       true,
       heard_edits(0, true),
       Verdict::Whole,
       {},
       false,
       true},
      {"goes-back.m4a",
       m4a_edited("goes-back.m4a",
                  [](Bytes b) {
                    return with_edits(b, {{1024 + 44100, 22050}, {1024, 22050}});
                  }),
       0, false, test_support::decoded_by_ffmpeg, Verdict::Refused},
      {"mp3-named.aac",
       plain("mp3-named.aac", 2.0, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"}),
       25, false},
      {"mp4-named.aac",
       plain("mp4-named.aac", 2.0, 44100, 2,
             {"-c:a", "aac", "-b:a", "256k", "-movie_timescale", "44100", "-f", "ipod"}),
       30, false},
      // Lossless sources under lossy names stay what they are.
      {"flac-named.mp3", plain("flac-named.mp3", 2.0, 44100, 2, {"-c:a", "flac", "-f", "flac"}), 40,
       true},
      {"flac-named.aac", plain("flac-named.aac", 2.0, 44100, 2, {"-c:a", "flac", "-f", "flac"}), 40,
       true},
      {"wav-named.aac",
       plain("wav-named.aac", 2.0, 44100, 2, {"-c:a", "pcm_s16le", "-f", "wav"}),
       40,
       true,
       test_support::decoded_by_ffmpeg,
       Verdict::Whole,
       {},
       true},
      {"wav-named.mp3",
       plain("wav-named.mp3", 2.0, 44100, 2, {"-c:a", "pcm_s16le", "-f", "wav"}),
       40,
       true,
       test_support::decoded_by_ffmpeg,
       Verdict::Whole,
       {},
       true},
      {"id3v23-tagged.mp3", tagged("id3v23-tagged.mp3", 3), 25, false},
      {"id3v24-tagged.mp3", tagged("id3v24-tagged.mp3", 4), 25, false},
      {"truncated.flac", cut_short("truncated.flac", plain("whole.flac", 3.0, 44100, 2, {}), 0.4),
       40, true, test_support::decoded_by_ffmpeg, Verdict::Damaged},
      {"cut-mid-frame.mp3", cut_short("cut-mid-frame.mp3", lame_mp3, 0.6), 25, false,
       test_support::decoded_by_ffmpeg, Verdict::Damaged},
  };
}

// Files whose edit list plays only part of their media, and MP3s with bytes that are no audio
// (damage, or tags the reader takes for a packet): rows of their own, so that no one test of
// the table outlasts its time in the sanitizer build.
std::vector<Row> heard_part_and_damage_rows() {
  using std::vector;
  // An AAC chord of `seconds` at `level`, its one edit replaced by `edits`.
  const auto levelled = [](const char* name, double seconds, Level level, vector<Edit> edits,
                           const vector<std::string>& encoding = kAac) -> Maker {
    return [=](const fs::path& dir) {
      const fs::path m4a =
          encoded(chord(dir, "plain", seconds, 44100, 2, 0, 0, level), "plain.m4a", encoding);
      return written(dir / name, with_edits(test_support::read_file(m4a), edits));
    };
  };
  // A middle from 0.6 s to 1 s 20 dB louder or quieter than the rest: the two edits cut it out.
  const auto loud_middle = [](double t) { return t >= 0.6 && t < 1.0 ? 1.0 : 0.1; };
  const auto quiet_middle = [](double t) { return t >= 0.6 && t < 1.0 ? 0.1 : 1.0; };
  // A loud 1.5 s, then a quiet one: the one edit plays 2 s from 1.5 s on, past the media's end.
  const auto loud_then_quiet = [](double t) { return t < 1.5 ? 1.0 : 0.1; };
  // An MP3 whose middle bytes are overwritten with noise (a bad copy): nearly half a second of
  // its frames do not decode.
  const Maker garbage_middle = [](const fs::path& dir) {
    Bytes bytes = test_support::read_file(lame_mp3(dir));
    std::uint32_t state = 12345;
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 12000; ++i) {
      state = state * 1664525u + 1013904223u;
      bytes[i] = static_cast<char>(state >> 24);
    }
    return written(dir / "garbage-middle.mp3", bytes);
  };
  // An intact MP3 with an APE tag written without its header, before an ID3v1 tag.
  const Maker ape_footer = [](const fs::path& dir) {
    const Bytes id3v1 = "TAG" + Bytes(30, 'T') + Bytes(30, 'A') + Bytes(30, 'B') + "2020" +
                        Bytes(30, '\0') + Bytes(1, '\x0c');
    return written(
        dir / "ape-footer.mp3",
        test_support::read_file(lame_mp3(dir)) +
            test_support::ape_tag(
                {{"MP3GAIN_MINMAX", "079,210"}, {"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"}}, false) +
            id3v1);
  };
  // A raw AAC stream with zero bytes behind its last frame, too few to be one.
  const Maker zero_padded = [](const fs::path& dir) {
    const fs::path aac =
        encoded(chord(dir, "plain", 2.0), "plain.aac", {"-c:a", "aac", "-b:a", "256k"});
    return written(dir / "zero-padded.aac", test_support::read_file(aac) + Bytes(8, '\0'));
  };
  return {
      // name, source, least block SNR of a re-encode, lossless
      {"loud-middle-cut.m4a",
       levelled("loud-middle-cut.m4a", 2.0, loud_middle, two_edits(1024, false)), 20, false,
       heard_edits(1024, false), Verdict::Whole, as_its_edit_list_says, false, true},
      {"quiet-middle-cut.m4a",
       levelled("quiet-middle-cut.m4a", 2.0, quiet_middle, two_edits(1024, false)), 20, false,
       heard_edits(1024, false), Verdict::Whole, as_its_edit_list_says, false, true},
      {"edit-past-media.m4a",
       levelled("edit-past-media.m4a", 3.0, loud_then_quiet, {{1024 + 66150, 88200}}),
       20,
       false,
       as_edited({{1024 + 66150, 1024 + 66150 + 88200}}),
       Verdict::Whole,
       {},
       false,
       true},
      // The movie counts milliseconds: the first edit's 600 reach 21 frames past where the
      // second starts. They touch.
      {"touching-edits.m4a",
       levelled("touching-edits.m4a", 2.0, {}, {{1024, 600}, {1024 + 26439, 500}},
                {"-c:a", "aac", "-b:a", "256k", "-movie_timescale", "1000"}),
       20, false, as_edited({{1024, 1024 + 26439}, {1024 + 26439, 1024 + 26439 + 22050}}),
       Verdict::Whole, as_its_edit_list_says},
      {"garbage-middle.mp3", garbage_middle, 25, false, test_support::decoded_by_ffmpeg,
       Verdict::Damaged},
      {"ape-footer.mp3", ape_footer, 25, false},
      {"zero-padded.aac", zero_padded, 25, false},
  };
}

// How far past its ceiling a limited row's MatchTarget plan gains what plays.
constexpr double kPastTheCeilingDb = 3.0;

// A plan with no limiter: a whole number of MP3 gain steps under PreserveDynamics (the frame
// gain for an MP3), 2 dB less under MatchTarget (a re-encode). A limited row's MatchTarget plan
// gains the true peak `heard_peak_dbtp` of what plays kPastTheCeilingDb past the ceiling.
ProcessingPlan plan_for(const Row& row, const fs::path& source, const fs::path& destination,
                        ProcessingMode mode, std::optional<double> heard_peak_dbtp) {
  const bool mp3 = source.extension() == ".mp3" && !row.lossless;
  ProcessingPlan plan;
  plan.source_file_id = "file_000000000000";
  plan.target_lufs = -20.0;
  plan.true_peak_ceiling_dbtp = -1.0;
  plan.mode = mode;
  plan.selected_path = row.pcm        ? ProcessingPath::PcmRewrite
                       : row.lossless ? ProcessingPath::LosslessReencode
                       : mode == ProcessingMode::PreserveDynamics && mp3
                           ? ProcessingPath::LossyFrameGain
                           : ProcessingPath::LossyReencode;
  plan.re_encoding_required = plan.selected_path == ProcessingPath::LosslessReencode ||
                              plan.selected_path == ProcessingPath::LossyReencode;
  plan.applied_gain_db =
      mode == ProcessingMode::PreserveDynamics ? -2 * media_io::MP3_GAIN_STEP_DB : -2.0;
  plan.requested_gain_db = plan.applied_gain_db;
  plan.gain_achievable_without_limiting_db = plan.applied_gain_db;
  if (row.limited && mode == ProcessingMode::MatchTarget && heard_peak_dbtp) {
    plan.gain_achievable_without_limiting_db = plan.true_peak_ceiling_dbtp - *heard_peak_dbtp;
    plan.applied_gain_db = plan.gain_achievable_without_limiting_db + kPastTheCeilingDb;
    plan.requested_gain_db = plan.applied_gain_db;
  }
  plan.destination_path = destination.string();
  return plan;
}

// ffmpeg mixes two channels to one as their sum over the square root of 2: the chord's mix is
// this many times its left channel (its right is 0.9 of its left).
const float kMixOfLeft = static_cast<float>(1.9 / std::sqrt(2.0));

// What a limited row's output is to play: the gained heard source (mixed to one channel) through
// the limiter at the plan's ceiling, its gains those of the source's left channel (never the
// quieter), with the run's figures and the loudness of its stereo.
struct LimitedExpectation {
  std::vector<float> heard;
  double max_gain_reduction_db = 0.0;
  std::optional<double> dj_lufs;
};

LimitedExpectation limited_heard(const std::vector<float>& heard_source, const ProcessingPlan& plan,
                                 const fs::path& dir) {
  const auto gain = static_cast<float>(std::pow(10.0, plan.applied_gain_db / 20.0));
  std::vector<float> left(heard_source.size());
  std::transform(heard_source.begin(), heard_source.end(), left.begin(),
                 [gain](float sample) { return sample * gain / kMixOfLeft; });
  TruePeakLimiter settings = limiter_settings(plan.true_peak_ceiling_dbtp, 1, 44100);
  auto limited = apply_true_peak_limiter(settings, left);
  EXPECT_TRUE(limited.has_value());
  LimitedExpectation expected;
  std::vector<float> stereo;
  for (const float sample : limited.value_or(std::vector<float>{})) {
    expected.heard.push_back(kMixOfLeft * sample);
    stereo.insert(stereo.end(), {sample, 0.9f * sample});
  }
  expected.max_gain_reduction_db = settings.max_gain_reduction_db;
  const fs::path wav = dir / "expected.wav";
  EXPECT_TRUE(media_io::write_wav_direct(wav, stereo, 2, 44100, 32, true).has_value());
  if (auto measured = analyzer::analyze_file(wav)) {
    expected.dj_lufs = measured->representative_dj_lufs;
  }
  return expected;
}

// The track read again for each pass, the gained track kept in a file while it is limited,
// gives the output and the record of the track held whole.
void expect_same_read_per_pass(ProcessingPlan plan, const fs::path& source, const fs::path& held,
                               const audio_core::OutputVerification& held_record,
                               const fs::path& dir) {
  const fs::path output = dir / "read-per-pass" / held.filename();
  plan.destination_path = output.string();
  ProcessOptions options;
  options.most_held_samples = 1;
  options.spill_folder = dir;
  const auto record = process_track(plan, source.string(), nullptr, options);
  ASSERT_TRUE(record.has_value()) << record.error().to_string();
  EXPECT_EQ(test_support::read_file(output), test_support::read_file(held));
  EXPECT_EQ(record->warnings, held_record.warnings);
}

// The limiter's largest gain reduction as the record tells it (0 without the limiter).
double told_gain_reduction_db(const audio_core::OutputVerification& record) {
  constexpr std::string_view kTold = "limiter applied with max gain reduction of ";
  for (const std::string& warning : record.warnings) {
    if (const std::size_t at = warning.find(kTold); at != std::string::npos) {
      return std::stod(warning.substr(at + kTold.size()));
    }
  }
  return 0.0;
}

// How far an output's loudness may lie from its plan's: the codec's noise on a short chord; of
// an MP3 re-encode, the verdict's band (libmp3lame gives every frequency back some 0.3 dB
// quieter than it was fed).
constexpr double kOnThePlanDb = 0.05;
constexpr double kMp3ReencodeOnThePlanDb = 0.5;

// One block of 2,048 frames of an output against the gained source (both as heard, mixed to
// one channel): their levels, in dBFS.
struct Block {
  std::size_t index = 0;
  double signal_db = 0.0;
  double difference_db = 0.0;
  bool quiet() const { return signal_db < -50.0; }
  double snr_db() const { return signal_db - difference_db; }
};

std::vector<Block> blocks(const std::vector<float>& gained, const std::vector<float>& output) {
  constexpr std::size_t kBlock = 2048;
  const std::size_t frames = std::min(gained.size(), output.size());
  std::vector<Block> found;
  for (std::size_t start = 0; start < frames; start += kBlock) {
    double signal = 0.0;
    double difference = 0.0;
    const std::size_t end = std::min(frames, start + kBlock);
    for (std::size_t i = start; i < end; ++i) {
      signal += double{gained[i]} * gained[i];
      difference += (double{output[i]} - gained[i]) * (double{output[i]} - gained[i]);
    }
    const auto count = static_cast<double>(end - start);
    found.push_back({start / kBlock, 10 * std::log10(signal / count + 1e-30),
                     10 * std::log10(difference / count + 1e-30)});
  }
  return found;
}

// Every block's signal-to-difference ratio at least `least_snr_db` where the source sounds, its
// difference under -60 dBFS where it is all but silent. The first block that is not, or none.
std::optional<std::string> block_outside_noise(const std::vector<Block>& all, double least_snr_db) {
  for (const Block& block : all) {
    if (block.quiet() ? block.difference_db > -60.0 : block.snr_db() < least_snr_db) {
      return "block " + std::to_string(block.index) + ": signal " +
             std::to_string(block.signal_db) + " dBFS, difference " +
             std::to_string(block.difference_db) + " dBFS";
    }
  }
  return std::nullopt;
}

// One line of figures per output, for a reader comparing builds: the heard lengths and lag by
// ffmpeg, the first, worst and last block where the source sounds, and the record's lengths and
// verdict on them.
void print_figures(const std::string& what, std::size_t source_frames, std::size_t output_frames,
                   long lag, const std::vector<Block>& all,
                   const audio_core::OutputVerification& record,
                   const std::optional<double>& planned_lufs) {
  const Block* first = nullptr;
  const Block* worst = nullptr;
  const Block* last = nullptr;
  for (const Block& block : all) {
    if (block.quiet()) continue;
    if (first == nullptr) first = &block;
    if (worst == nullptr || block.snr_db() < worst->snr_db()) worst = &block;
    last = &block;
  }
  const auto snr = [](const Block* block) { return block == nullptr ? 0.0 : block->snr_db(); };
  std::printf(
      "%-38s heard %zu/%zu lag %ld  blocks first %.1f worst %.1f (#%zu) last %.1f  "
      "record %llu/%llu %s, %s\n",
      what.c_str(), source_frames, output_frames, lag, snr(first), snr(worst),
      worst == nullptr ? 0 : worst->index, snr(last),
      static_cast<unsigned long long>(record.sample_duration_source),
      static_cast<unsigned long long>(record.sample_duration_output),
      record.frame_count_match == CheckStatus::Passed ? "Passed" : "PassedWithWarnings",
      record.verification_status == audio_core::VerificationStatus::Passed
          ? "verdict Passed"
          : "verdict PassedWithWarnings");
  std::string warnings;
  for (const std::string& warning : record.warnings) warnings += "\n    " + warning;
  std::printf("    loudness planned %.2f output %.2f LUFS%s\n", planned_lufs.value_or(-70.0),
              record.output_representative_dj_lufs.value_or(-70.0), warnings.c_str());
}

// The output as loud as its plan expects: the source's analysis moved by the gain applied, both
// measured on what plays. A source too short to measure has no figure, and its output none.
void expect_loudness_on_the_plan(const audio_core::AnalysisResult& source, double gain_db,
                                 const fs::path& output,
                                 const audio_core::OutputVerification& record) {
  ASSERT_EQ(record.output_representative_dj_lufs.has_value(),
            source.representative_dj_lufs.has_value());
  if (!source.representative_dj_lufs) return;
  const auto opened = media_io::open_audio(output);
  ASSERT_TRUE(opened.has_value());
  const bool mp3_reencode = record.actual_processing_method == "LossyReencode" &&
                            media_io::codec_library_name(opened->codec) == "mp3";
  EXPECT_NEAR(*record.output_representative_dj_lufs, *source.representative_dj_lufs + gain_db,
              mp3_reencode ? kMp3ReencodeOnThePlanDb : kOnThePlanDb);
}

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// The record's verdict on the lengths: where both play alike, a source whose decode is the
// track matches, with no discrepancy; a damaged source's output never simply matches, and the
// damage is told in the words of what the output holds: the frame gain's keeps the source's
// bytes and plays on past what does not decode, a re-encode holds only what decoded. A source
// whose decode is the track is told no damage.
void expect_length_verdict(const Row& row, std::size_t heard_source, std::size_t heard_output,
                           const audio_core::OutputVerification& record) {
  const auto warned = [&record](std::string_view part) {
    return std::any_of(
        record.warnings.begin(), record.warnings.end(),
        [part](const std::string& warning) { return warning.find(part) != std::string::npos; });
  };
  const bool frame_gain = record.actual_processing_method == "LosslessMp3FrameGain";
  if (row.verdict == Verdict::Damaged) {
    EXPECT_EQ(record.frame_count_match, CheckStatus::PassedWithWarnings);
    EXPECT_TRUE(warned("Damaged source: ")) << "no warning of the damage";
    EXPECT_EQ(record.verification_status, audio_core::VerificationStatus::PassedWithWarnings);
    EXPECT_EQ(warned("missing from the output") || warned("the output holds only"), !frame_gain);
    EXPECT_EQ(warned("plays on past") || warned("plays as far as the source does"), frame_gain);
  } else {
    EXPECT_FALSE(warned("Damaged source: ") || warned("DECODE_")) << "damage told where none is";
  }
  if (heard_output == heard_source) {
    EXPECT_EQ(record.sample_duration_output, record.sample_duration_source);
    if (row.verdict == Verdict::Whole) {
      EXPECT_EQ(record.frame_count_match, CheckStatus::Passed);
    }
    EXPECT_FALSE(warned("Sample duration discrepancy"));
  }
}

// The container a file is, by ffmpeg's look at its content.
std::string format_by_ffprobe(const fs::path& file) {
  return test_support::run_command({"ffprobe", "-v", "error", "-show_entries", "format=format_name",
                                    "-of", "default=nw=1:nk=1", file.string()})
      .output;
}

// The output is in its source's own format, the path the plan rules choose for the source is
// the row's, and the record names what was done: the re-encode note with a re-encode only.
void expect_own_format_and_method(const Row& row, const fs::path& source, const fs::path& output,
                                  const ProcessingPlan& plan,
                                  const audio_core::OutputVerification& record) {
  EXPECT_EQ(format_by_ffprobe(output), format_by_ffprobe(source));
  if (auto probed = media_io::probe_audio_file(source)) {
    EXPECT_EQ(select_processing_path(probed->container, probed->codec, plan.mode, true),
              plan.selected_path);
  }
  const bool limited = plan.requested_gain_db > plan.gain_achievable_without_limiting_db;
  const char* method = plan.selected_path == ProcessingPath::LossyFrameGain ? "LosslessMp3FrameGain"
                       : limited      ? "PcmGainWithTruePeakLimiter"
                       : row.pcm      ? "PcmConstantGain"
                       : row.lossless ? "LosslessReencode"
                                      : "LossyReencode";
  EXPECT_EQ(record.actual_processing_method, method);
  const bool reencode_noted =
      std::find(record.warnings.begin(), record.warnings.end(),
                "Lossy audio format was re-encoded; original dynamics preserved.") !=
      record.warnings.end();
  EXPECT_EQ(reencode_noted, plan.selected_path == ProcessingPath::LossyReencode);
}

// A refused track fails with the reason, and leaves neither an output nor a temporary file.
void expect_refused(const Result<audio_core::OutputVerification>& record, const fs::path& output) {
  ASSERT_FALSE(record.has_value()) << "processed a track whose timing cannot be honoured";
  EXPECT_NE(record.error().to_string().find("edit list cannot be honoured"), std::string::npos)
      << record.error().to_string();
  EXPECT_FALSE(fs::exists(output));
  if (fs::exists(output.parent_path())) {
    EXPECT_EQ(test_support::temporary_outputs(output.parent_path()), std::vector<std::string>{});
  }
}

// Each row is a test of its own: the table is long, and a slow build (the sanitizers) takes its
// rows one at a time within a test's time.
class LossyOddities : public ::testing::TestWithParam<Row> {};

TEST_P(LossyOddities, OutputsPlayTheGainedSourceWholeFromTheFirstFrame) {
  const Row& row = GetParam();
  test_support::TempDir dir;
  const fs::path source = row.make(dir.path());
  ASSERT_TRUE(fs::exists(source)) << row.name;
  const std::vector<float> heard_source = row.heard(source);
  // What the plan is made from: the analysis of what the source plays.
  const auto analysis = analyzer::analyze_file(source);
  ASSERT_EQ(analysis.has_value(), row.verdict != Verdict::Refused)
      << (analysis ? "measured a track whose timing cannot be honoured"
                   : analysis.error().to_string());
  for (const ProcessingMode mode :
       {ProcessingMode::PreserveDynamics, ProcessingMode::MatchTarget}) {
    const bool preserve = mode == ProcessingMode::PreserveDynamics;
    const std::string what =
        std::string(row.name) + (preserve ? " PreserveDynamics" : " MatchTarget");
    SCOPED_TRACE(what);
    const fs::path output = dir / (preserve ? "pd" : "mt") / row.name;
    const ProcessingPlan plan = plan_for(row, source, output, mode, analysis->true_peak_dbtp);
    auto record = process_track(plan, source.string());
    if (row.verdict == Verdict::Refused) {
      expect_refused(record, output);
      continue;
    }
    if (!record) {
      ADD_FAILURE() << record.error().to_string();
      continue;
    }
    const std::vector<float> heard_output =
        row.heard_output ? row.heard_output(output) : test_support::decoded_by_ffmpeg(output);
    EXPECT_NEAR(static_cast<double>(heard_output.size()), static_cast<double>(heard_source.size()),
                1.0);
    const long lag =
        heard_source.size() > 4096 ? test_support::lag_frames(heard_source, heard_output) : 0;
    EXPECT_EQ(lag, 0);
    if (row.heard_output && heard_source.size() > 4096) {
      // ffmpeg starts the output where the source starts, whatever it plays at the end.
      EXPECT_EQ(test_support::lag_frames(heard_source, test_support::decoded_by_ffmpeg(output)), 0);
    }
    expect_length_verdict(row, heard_source.size(), heard_output.size(), *record);
    expect_own_format_and_method(row, source, output, plan, *record);
    const bool frame_gain = plan.selected_path == ProcessingPath::LossyFrameGain;
    const double gain_db = frame_gain
                               ? std::round(plan.applied_gain_db / media_io::MP3_GAIN_STEP_DB) *
                                     media_io::MP3_GAIN_STEP_DB
                               : plan.applied_gain_db;
    std::vector<float> gained = heard_source;
    for (float& sample : gained) sample *= static_cast<float>(std::pow(10.0, gain_db / 20.0));
    std::optional<double> planned;
    if (analysis->representative_dj_lufs) planned = *analysis->representative_dj_lufs + gain_db;
    if (row.limited && !preserve) {
      // What plays is limited as it plays: neither the limiter's look-ahead nor its release
      // reaches across a cut, and what it tells is what it did to what plays.
      const LimitedExpectation expected = limited_heard(heard_source, plan, dir.path());
      gained = expected.heard;
      planned = expected.dj_lufs;
      ASSERT_TRUE(planned && record->output_representative_dj_lufs);
      EXPECT_NEAR(*record->output_representative_dj_lufs, *planned, kOnThePlanDb);
      EXPECT_NEAR(told_gain_reduction_db(*record), expected.max_gain_reduction_db, 0.2);
      expect_same_read_per_pass(plan, source, output, *record, dir.path());
    } else {
      expect_loudness_on_the_plan(*analysis, gain_db, output, *record);
    }
    const std::vector<Block> all = blocks(gained, heard_output);
    EXPECT_EQ(block_outside_noise(all, frame_gain ? 80.0 : row.least_snr_db), std::nullopt);
    if (frame_gain && row.verdict == Verdict::Damaged) {
      EXPECT_EQ(fs::file_size(output), fs::file_size(source)) << "the frame gain lost bytes";
    }
    print_figures(what, heard_source.size(), heard_output.size(), lag, all, *record, planned);
  }
}

// A row's test name: its file name with what GoogleTest does not take in a name as '_'.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, LossyOddities, ::testing::ValuesIn(rows()), row_name);
INSTANTIATE_TEST_SUITE_P(HeardPartAndDamage, LossyOddities,
                         ::testing::ValuesIn(heard_part_and_damage_rows()), row_name);

}  // namespace
}  // namespace corvantis::processor
