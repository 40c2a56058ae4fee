/*
 * Chooses the container, encoding and forced ffmpeg muxer for an output file from the source
 * track's codec and container and the output name's extension. `output_format` sends FLAC, ALAC
 * and PCM sources to a lossless or PCM format and hands every other codec to
 * `lossy_source_format`. `written_as` forces a muxer only when the extension names some other
 * format. `output_extension` and `container_kind_named_by` turn an output name into the extension
 * and the container kind it names.
 */
#include "corvantis/media_io/output_format.hpp"

#include "corvantis/audio_core/paths.hpp"
#include "corvantis/audio_core/text.hpp"
#include "corvantis/media_io/probe.hpp"

namespace corvantis::media_io {
namespace {

// `container` written under a name whose extension is `extension`: ffmpeg is told the muxer
// `muxer` where the name names another format.
OutputFormat written_as(std::string container, std::string_view muxer, OutputEncoding encoding,
                        std::string_view extension) {
  OutputFormat format;
  format.encoding = encoding;
  // For example, `aiff` named `aif` counts as named so: the container becomes `aif` and no muxer
  // is set. `m4a` named `mp4` is not named so: it keeps container `m4a` and gets muxer `ipod`.
  const bool named_so = extension == container || (container == "aiff" && extension == "aif");
  // WAV never gets a forced muxer, whatever the name says.
  if (!named_so && container != "wav") format.muxer = muxer;
  format.container = named_so ? std::string(extension) : std::move(container);
  return format;
}

OutputFormat wav(std::string_view extension) {
  return written_as("wav", "", OutputEncoding::Pcm, extension);
}
OutputFormat aiff(std::string_view extension) {
  return written_as("aiff", "aiff", OutputEncoding::Pcm, extension);
}
OutputFormat flac(std::string_view extension) {
  return written_as("flac", "flac", OutputEncoding::Lossless, extension);
}
OutputFormat m4a(std::string_view extension, bool aac) {
  OutputFormat format =
      written_as("m4a", "ipod", aac ? OutputEncoding::Lossy : OutputEncoding::Lossless, extension);
  // A non-AAC `m4a` is the lossless case used for ALAC sources.
  format.aac = aac;
  return format;
}

// A lossy source: the lossless format its name names, else its own container where it is one
// the encoder writes, else what its name names.
OutputFormat lossy_source_format(ContainerKind container, std::string_view codec,
                                 std::string_view extension) {
  // A lossy source written under a WAV, AIFF or FLAC name takes that format, ahead of its own
  // container.
  if (extension == "wav") return wav(extension);
  if (extension == "aif" || extension == "aiff") return aiff(extension);
  if (extension == "flac") return flac(extension);
  OutputFormat format;
  switch (container) {
    case ContainerKind::MpegAudio:
      // Under any other name, for example `.mp2`, the `mp3` muxer is forced.
      format = written_as("mp3", "mp3", OutputEncoding::Lossy, extension);
      // A codec not named (only a name known) goes by the name.
      format.frame_gain_possible =
          (codec == "mp3" || codec == "unknown" || codec.empty()) && extension == "mp3";
      return format;
    case ContainerKind::Mp4:
      return m4a(extension, true);
    case ContainerKind::Adts:
      format = written_as("aac", "adts", OutputEncoding::Lossy, extension);
      format.aac = true;
      return format;
    // Other containers fall through to the name.
    default:
      break;
  }
  // A source of another container written as `.m4a` becomes AAC in MP4.
  if (extension == "m4a") return m4a(extension, true);
  // Otherwise the extension itself is the container, with the encoding left at `OutputFormat`'s
  // default. Only an `aac` name is flagged as AAC.
  format.container = std::string(extension);
  format.aac = extension == "aac";
  return format;
}

}  // namespace

OutputFormat output_format(const TrackInfo& source, std::string_view extension) {
  // Lowercased so that codec names match in any case, for example `FLAC`.
  const std::string codec = audio_core::ascii_lowercase(source.codec);
  if (codec == "flac") return flac(extension);
  if (is_alac_codec(codec)) return m4a(extension, false);
  if (codec.starts_with("pcm_")) {
    // A PCM source from AIFF stays AIFF. Others become AIFF only when the name says `aif` or
    // `aiff` and the source is not WAV. A WAV source written as `out.aiff` therefore stays WAV,
    // with container `wav` and no forced muxer.
    const bool aiff_file =
        source.container == ContainerKind::Aiff ||
        (source.container != ContainerKind::Wav && (extension == "aif" || extension == "aiff"));
    return aiff_file ? aiff(extension) : wav(extension);
  }
  return lossy_source_format(source.container, codec, extension);
}

std::string output_extension(const std::filesystem::path& output) {
  auto extension = audio_core::path_extension_lower(output);
  // A name with no extension, or one that is not valid UTF-8, is written as WAV.
  if (!extension || !audio_core::is_valid_utf8(*extension)) return "wav";
  return std::move(*extension);
}

ContainerKind container_kind_named_by(std::string_view extension) {
  if (extension == "mp3") return ContainerKind::MpegAudio;
  if (extension == "m4a" || extension == "mp4") return ContainerKind::Mp4;
  if (extension == "aac") return ContainerKind::Adts;
  if (extension == "wav") return ContainerKind::Wav;
  if (extension == "aif" || extension == "aiff") return ContainerKind::Aiff;
  // Any extension not listed, including an empty one, is `Other`.
  return ContainerKind::Other;
}

}  // namespace corvantis::media_io
