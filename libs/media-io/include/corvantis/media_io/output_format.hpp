#pragma once

// What the processed copy of a source is written as, decided in one place from what the source
// is (its codec and its container, by their content) and the name the copy is written under
// (the source's own). The plan takes its processing path from it, the render its branch and the
// encoder its container and codec, so that all three agree.

#include <filesystem>
#include <string>
#include <string_view>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/track_info.hpp"

namespace corvantis::media_io {

// How the written audio stands to the gained samples.
enum class OutputEncoding {
  Pcm,       // PCM samples (WAV, AIFF)
  Lossless,  // a lossless codec (FLAC, ALAC)
  Lossy,     // a lossy codec (MP3, AAC), or the source's own frames with their gain changed
};

struct OutputFormat {
  // The container written, named as the extension that names it: "wav" (written natively),
  // "aiff", "flac", "mp3", "m4a" (an MP4 file), "aac" (a raw ADTS stream); for a source of
  // another kind whose name names no format of these, that name's extension, which no encoder
  // takes.
  std::string container;
  bool aac = false;  // its audio is AAC
  // The muxer named on ffmpeg's command line where the output's name names another format;
  // empty where ffmpeg picks it by the extension, and for WAV.
  std::string muxer;
  OutputEncoding encoding = OutputEncoding::Lossy;
  // The source is an MPEG Layer III stream under an .mp3 name: its frames can be copied with
  // their gain changed, without a re-encode.
  bool frame_gain_possible = false;

  bool operator==(const OutputFormat&) const = default;
};

// The format of the copy of `source` written under a name whose extension (lower case) is
// `extension`. A lossless source stays what it is whatever its name: FLAC as FLAC, ALAC in an
// MP4 file, PCM as AIFF when it was AIFF (or in a container of neither kind, named so) and as WAV
// otherwise. A lossy source whose name names
// WAV, AIFF or FLAC is written in that lossless format; otherwise an MPEG audio stream stays MP3,
// an MP4 file an MP4 of AAC (its ALAC aside), a raw ADTS stream ADTS, and any other source is
// written as its name's extension names.
OutputFormat output_format(const TrackInfo& source, std::string_view extension);

// The extension of an output's name as output_format takes it: in lower case; "wav" when it
// has none or it is not UTF-8.
std::string output_extension(const std::filesystem::path& output);

// The container a file is taken to be where only its name is known (lower-case extension).
ContainerKind container_kind_named_by(std::string_view extension);

}  // namespace corvantis::media_io
