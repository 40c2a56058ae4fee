/*
 * Reads a file's tags through TagLib once the FFmpeg-based open has accepted it, choosing a TagLib
 * reader by the name of the container that open identified. Each reader fills a FileRevisions.
 * leading holds the tags ahead of the container: an MP3's or FLAC's ID3v2 tag, plus ID3v1 and the
 * APE ReplayGain items for MP3. container holds the format's own tag block. summary_of applies
 * leading and then container, so the container's values win, and read_artwork offers pictures in
 * the same order. TagLib's diagnostics are silenced before any TagLib stream is opened.
 */
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "corvantis/audio_core/paths.hpp"
#include "corvantis/media_io/tags.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "tags/level_items.hpp"
#include "tags/opened_tags.hpp"
#include "tags/tag_rules.hpp"

namespace corvantis::media_io {

using audio_core::MetadataSummary;

namespace {

// The tag library's diagnostics would go to standard error.
class SilentListener : public TagLib::DebugListener {
 public:
  // Every message is discarded.
  void printMessage(const TagLib::String&) override {}
};

void silence_tag_library() {
  // Both statics live for the whole program, so TagLib can keep the listener's address; call_once
  // installs it once even when several threads read tags.
  static SilentListener listener;
  static std::once_flag once;
  std::call_once(once, [] { TagLib::setDebugListener(&listener); });
}

std::string utf8(const TagLib::String& text) {
  // true asks TagLib for UTF-8 output.
  return text.to8Bit(true);
}
std::string bytes(const TagLib::ByteVector& data) {
  // Copies the raw bytes, embedded NULs included.
  return {data.data(), data.size()};
}

// Unified property names (ID3v2 frames, Vorbis comments) that are standard keys.
std::optional<StandardTagKey> property_standard_key(const std::string& name) {
  static const std::map<std::string, StandardTagKey, std::less<>> kKeys = {
      {"TITLE", StandardTagKey::TrackTitle},
      {"ARTIST", StandardTagKey::Artist},
      {"ALBUM", StandardTagKey::Album},
      {"ALBUMARTIST", StandardTagKey::AlbumArtist},
      {"ALBUM ARTIST", StandardTagKey::AlbumArtist},
      {"GENRE", StandardTagKey::Genre},
      {"COMMENT", StandardTagKey::Comment},
      {"DESCRIPTION", StandardTagKey::Comment},
      {"DATE", StandardTagKey::Date},
      {"YEAR", StandardTagKey::Date},
      {"RELEASEDATE", StandardTagKey::ReleaseDate},
      {"TRACKNUMBER", StandardTagKey::TrackNumber},
      {"TRACKTOTAL", StandardTagKey::TrackTotal},
      {"TOTALTRACKS", StandardTagKey::TrackTotal},
      {"DISCNUMBER", StandardTagKey::DiscNumber},
      {"BPM", StandardTagKey::Bpm},
      {"REPLAYGAIN_TRACK_GAIN", StandardTagKey::ReplayGainTrackGain},
      {"REPLAYGAIN_TRACK_PEAK", StandardTagKey::ReplayGainTrackPeak},
      {"REPLAYGAIN_ALBUM_GAIN", StandardTagKey::ReplayGainAlbumGain},
      {"REPLAYGAIN_ALBUM_PEAK", StandardTagKey::ReplayGainAlbumPeak},
      {"COMPOSER", StandardTagKey::Other},
      {"LYRICS", StandardTagKey::Other},
      {"COPYRIGHT", StandardTagKey::Other},
      {"ENCODEDBY", StandardTagKey::Other},
      {"ENCODER", StandardTagKey::Other},
  };
  // Only ASCII letters are uppercased, so "AlbumArtist" and "albumartist" both find "ALBUMARTIST".
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto found = kKeys.find(upper);
  // An unknown name gets no standard key and is left to apply_tags_to_summary's raw-key check;
  // names mapped to Other skip that check.
  if (found == kKeys.end()) return std::nullopt;
  return found->second;
}

// Every value of a multi-valued field is an item of its own, in the stored order.
void add_properties(TagRevision& revision, const TagLib::PropertyMap& properties) {
  // Each value becomes its own item in stored order, so an ARTIST field holding "A" and then "B"
  // leaves "B" in the summary.
  for (const auto& [name, values] : properties) {
    const std::string key = utf8(name);
    const auto standard_key = property_standard_key(key);
    for (const auto& value : values) revision.items.push_back({key, utf8(value), standard_key});
  }
}

void add_id3v2(TagRevision& revision, TagLib::ID3v2::Tag* tag) {
  if (tag == nullptr) return;
  add_properties(revision, tag->properties());
  for (const auto* frame : tag->frameList("APIC")) {
    // Frames listed under APIC that are not picture frames are skipped.
    const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (picture == nullptr) continue;
    revision.pictures.push_back(
        {bytes(picture->picture()),
         picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover});
  }
}

void add_flac_pictures(TagRevision& revision, const TagLib::List<TagLib::FLAC::Picture*>& list) {
  for (const auto* picture : list) {
    revision.pictures.push_back(
        {bytes(picture->data()), picture->type() == TagLib::FLAC::Picture::FrontCover});
  }
}

void add_xiph(TagRevision& revision, TagLib::Ogg::XiphComment* comment) {
  if (comment == nullptr) return;
  add_properties(revision, comment->properties());
  // Pictures stored inside the comment block join the revision's pictures.
  add_flac_pictures(revision, comment->pictureList());
}

void add_mp4(TagRevision& revision, TagLib::MP4::Tag* tag) {
  if (tag == nullptr) return;
  static const std::map<std::string, StandardTagKey, std::less<>> kTextKeys = {
      {"\xa9nam", StandardTagKey::TrackTitle},
      {"\xa9"
       "ART",
       StandardTagKey::Artist},
      {"\xa9"
       "alb",
       StandardTagKey::Album},
      {"aART", StandardTagKey::AlbumArtist},
      {"\xa9gen", StandardTagKey::Genre},
      {"\xa9"
       "cmt",
       StandardTagKey::Comment},
      {"\xa9"
       "day",
       StandardTagKey::Date},
  };
  for (const auto& [atom_name, item] : tag->itemMap()) {
    // Atom names are Latin-1 bytes ("\xa9nam"); freeform items are "----:mean:name".
    const std::string name = atom_name.to8Bit(false);
    const std::string raw_key = utf8(atom_name);
    // Every MP4 cover is taken as a front cover.
    if (name == "covr") {
      for (const auto& art : item.toCoverArtList()) {
        revision.pictures.push_back({bytes(art.data()), true});
      }
    } else if (name == "trkn" || name == "disk") {
      const auto pair = item.toIntPair();
      const bool track = name == "trkn";
      // A zero stands for no value and adds no item; only trkn's second value is kept as a total,
      // while disk's is not read.
      if (pair.first > 0) {
        revision.items.push_back(
            {raw_key, std::to_string(pair.first),
             track ? StandardTagKey::TrackNumber : StandardTagKey::DiscNumber});
      }
      if (track && pair.second > 0) {
        revision.items.push_back(
            {raw_key, std::to_string(pair.second), StandardTagKey::TrackTotal});
      }
    } else if (name == "tmpo") {
      // The tempo atom is an integer, rendered as text so that parse_tag_decimal reads it like the
      // BPM of other formats.
      revision.items.push_back({raw_key, std::to_string(item.toInt()), StandardTagKey::Bpm});
    } else {
      std::optional<StandardTagKey> standard_key;
      std::string key = raw_key;
      if (const auto found = kTextKeys.find(name); found != kTextKeys.end()) {
        standard_key = found->second;
      } else if (name.rfind("----:", 0) == 0) {
        key = raw_key.substr(raw_key.rfind(':') + 1);  // the freeform item's own name
      }
      // Each string of the atom becomes its own item, so the last one wins in the summary.
      for (const auto& value : item.toStringList()) {
        revision.items.push_back({key, utf8(value), standard_key});
      }
    }
  }
}

void add_riff_info(TagRevision& revision, TagLib::RIFF::Info::Tag* tag) {
  if (tag == nullptr) return;
  static const std::map<std::string, StandardTagKey, std::less<>> kKeys = {
      {"INAM", StandardTagKey::TrackTitle},  {"IART", StandardTagKey::Artist},
      {"IPRD", StandardTagKey::Album},       {"IGNR", StandardTagKey::Genre},
      {"ICMT", StandardTagKey::Comment},     {"ICRD", StandardTagKey::Date},
      {"ITRK", StandardTagKey::TrackNumber}, {"IPRT", StandardTagKey::TrackNumber},
  };
  // Each INFO field becomes one item; ITRK and IPRT both count as the track number.
  for (const auto& [id, value] : tag->fieldListMap()) {
    const std::string key = bytes(id);
    const auto found = kKeys.find(key);
    revision.items.push_back({key, utf8(value),
                              found == kKeys.end() ? std::optional<StandardTagKey>()
                                                   : std::optional<StandardTagKey>(found->second)});
  }
}

// The tags ahead of the container (a leading ID3v2 tag) and the container's own.
struct FileRevisions {
  // Each stays empty when its reader finds no such tag block or the file is not valid to TagLib;
  // summary_of and read_artwork skip an empty one.
  std::optional<TagRevision> leading;
  std::optional<TagRevision> container;
};

// The decoder's refusal as a metadata error: an I/O failure stays one, anything else is a
// parse failure without the probe's prefix.
MetadataError open_error(const MediaIoError& error) {
  if (error.kind() == MediaIoError::Kind::Io) return MetadataError::io_message(error.message());
  std::string text = error.message();
  constexpr std::string_view kProbeFailed = "Probe failed: ";
  // Only a leading "Probe failed: " is removed.
  if (text.rfind(kProbeFailed, 0) == 0) text.erase(0, kProbeFailed.size());
  return MetadataError::parse(std::move(text));
}

// Of an MP3's APE tag only its ReplayGain items are read: a player applies them like those of
// the ID3v2 tag.
void add_ape_replaygain(TagRevision& revision, TagLib::APE::Tag* tag) {
  // The caller checks hasAPETag first. These items get no standard key, so they count only through
  // apply_tags_to_summary's replaygain substring check.
  for (const auto& [key, item] : tag->itemListMap()) {
    const std::string name = utf8(key);
    if (!detail::contains_replaygain(name)) continue;
    revision.items.push_back({name, utf8(item.toString()), std::nullopt});
  }
}

// MP3, and raw ADTS, which has no tags of its own: an ID3v2 tag may stand in front of it.
void read_mpeg(TagLib::FileStream& stream, bool with_id3v1, FileRevisions& revisions) {
  // The final false tells TagLib not to read audio properties; only the tags are needed.
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid()) return;
  // ID3v1 and APE tags are read only for MP3; with_id3v1 is false for raw ADTS.
  const bool id3v1 = with_id3v1 && file.hasID3v1Tag();
  const bool ape = with_id3v1 && file.hasAPETag();
  // Without any tag, leading stays empty.
  if (!file.hasID3v2Tag() && !id3v1 && !ape) return;
  revisions.leading.emplace();
  // The ID3v1 tag at the end only fills what the ID3v2 tag leaves out: its items come
  // first, so that the ID3v2 tag's own values replace them.
  if (id3v1) add_properties(*revisions.leading, file.ID3v1Tag()->properties());
  if (ape) add_ape_replaygain(*revisions.leading, file.APETag());
  if (file.hasID3v2Tag()) add_id3v2(*revisions.leading, file.ID3v2Tag());
}

void read_flac(TagLib::FileStream& stream, FileRevisions& revisions) {
  TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid()) return;
  // The ID3v2 tag goes to leading, so the Vorbis comment applied after it wins.
  if (file.hasID3v2Tag()) {
    revisions.leading.emplace();
    add_id3v2(*revisions.leading, file.ID3v2Tag());
  }
  // container is set for every valid FLAC, even one without a comment block or pictures.
  TagRevision container;
  if (file.hasXiphComment()) add_properties(container, file.xiphComment()->properties());
  add_flac_pictures(container, file.pictureList());
  revisions.container = std::move(container);
}

// An Ogg file of the codec its first audio track holds.
template <typename File>
void read_ogg_as(TagLib::FileStream& stream, FileRevisions& revisions) {
  File file(&stream, false);
  if (!file.isValid()) return;
  TagRevision container;
  add_xiph(container, file.tag());
  revisions.container = std::move(container);
}

void read_ogg(TagLib::FileStream& stream, AVCodecID first_codec, FileRevisions& revisions) {
  // The codec of the first audio track picks the reader; any other codec reads no tags and leaves
  // revisions empty.
  if (first_codec == AV_CODEC_ID_VORBIS) {
    read_ogg_as<TagLib::Ogg::Vorbis::File>(stream, revisions);
  } else if (first_codec == AV_CODEC_ID_OPUS) {
    read_ogg_as<TagLib::Ogg::Opus::File>(stream, revisions);
  } else if (first_codec == AV_CODEC_ID_FLAC) {
    read_ogg_as<TagLib::Ogg::FLAC::File>(stream, revisions);
  } else if (first_codec == AV_CODEC_ID_SPEEX) {
    read_ogg_as<TagLib::Ogg::Speex::File>(stream, revisions);
  }
}

void read_mp4(TagLib::FileStream& stream, FileRevisions& revisions) {
  TagLib::MP4::File file(&stream, false);
  if (!file.isValid() || !file.hasMP4Tag()) return;
  TagRevision container;
  add_mp4(container, file.tag());
  revisions.container = std::move(container);
}

void read_wav(TagLib::FileStream& stream, FileRevisions& revisions) {
  TagLib::RIFF::WAV::File file(&stream, false);
  if (!file.isValid()) return;
  TagRevision container;
  // INFO items come before ID3v2 items in one revision, so ID3v2 values replace INFO ones.
  if (file.hasInfoTag()) add_riff_info(container, file.InfoTag());
  if (file.hasID3v2Tag()) add_id3v2(container, file.ID3v2Tag());
  revisions.container = std::move(container);
}

void read_aiff(TagLib::FileStream& stream, FileRevisions& revisions) {
  TagLib::RIFF::AIFF::File file(&stream, false);
  // Here tag() is the AIFF's ID3v2 tag; without one, nothing is read.
  if (!file.isValid() || !file.hasID3v2Tag()) return;
  TagRevision container;
  add_id3v2(container, file.tag());
  revisions.container = std::move(container);
}

// The revisions of a file that opened as audio, by the container it opened as.
MetadataResult<FileRevisions> revisions_of_opened(const std::filesystem::path& path,
                                                  const OpenedAudio& audio) {
  // The container name comes from the FFmpeg reader that is already open, so TagLib never picks
  // the format itself.
  const std::string_view format = audio.state->reader.format()->iformat->name;
  const AVCodecID first_codec = codec_id(audio);

  silence_tag_library();
  // Opened read-only; a failed open is reported as EIO because the stream gives no error code.
  TagLib::FileStream stream(path.c_str(), true);
  if (!stream.isOpen()) {
    return tl::unexpected(MetadataError::io(std::error_code(EIO, std::system_category())));
  }
  FileRevisions revisions;
  // ADTS goes through the MPEG reader because an ID3v2 tag may stand in front of it.
  if (format == "mp3" || format == "aac") {
    read_mpeg(stream, format == "mp3", revisions);
  } else if (format == "flac") {
    read_flac(stream, revisions);
  } else if (format == "ogg") {
    read_ogg(stream, first_codec, revisions);
  } else if (format.find("mp4") != std::string_view::npos) {
    read_mp4(stream, revisions);
  } else if (format == "wav") {
    read_wav(stream, revisions);
  } else if (format == "aiff") {
    read_aiff(stream, revisions);
  }
  // An unlisted container is not an error: it yields no revisions and so an empty summary.
  return revisions;
}

MetadataResult<FileRevisions> read_revisions(const std::filesystem::path& path) {
  // Opened exactly as for decoding, so both refuse the same files; nothing is decoded
  // beyond what identifying the track needs.
  auto audio = open_audio_as(path, ContainerUse::Describe);
  if (!audio) return tl::unexpected(open_error(audio.error()));
  return revisions_of_opened(path, *audio);
}

// leading goes first so that the container's own tags override it.
MetadataSummary summary_of(const FileRevisions& revisions) {
  MetadataSummary summary;
  if (revisions.leading) apply_tags_to_summary(summary, *revisions.leading);
  if (revisions.container) apply_tags_to_summary(summary, *revisions.container);
  return summary;
}

}  // namespace

MetadataResult<MetadataSummary> read_tags_of_opened(const std::filesystem::path& path,
                                                    const OpenedAudio& audio) {
  // Reuses the caller's open, so only TagLib opens the file again and no second probe runs.
  return revisions_of_opened(path, audio).map(summary_of);
}

MetadataResult<MetadataSummary> read_tags(const std::filesystem::path& path) {
  return read_revisions(path).map(summary_of);
}

MetadataResult<std::optional<CoverImage>> read_artwork(const std::filesystem::path& path) {
  auto revisions = read_revisions(path);
  if (!revisions) return tl::unexpected(revisions.error());
  std::optional<CoverSelection> selection;
  // A container picture replaces a leading choice only when it is a front cover and the chosen one
  // is not.
  if (revisions->leading) pick_cover_image(selection, revisions->leading->pictures);
  if (revisions->container) pick_cover_image(selection, revisions->container->pictures);
  // Finding no usable picture is a success with no image, not an error.
  if (!selection) return std::optional<CoverImage>{};
  return std::optional<CoverImage>{std::move(selection->image)};
}

}  // namespace corvantis::media_io
