#pragma once

// The tag reader's own records and value rules: tag items and pictures as read from a tag
// block, how they fold into the summary and the cover choice, and how a value's text is
// cleaned and read as a number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvantis/audio_core/metadata_summary.hpp"
#include "corvantis/media_io/tags.hpp"

namespace corvantis::media_io {

// The well-known tag keys that tag formats share, as the tag reader classifies them.
enum class StandardTagKey {
  TrackTitle,
  Artist,
  Album,
  AlbumArtist,
  Genre,
  Comment,
  Date,
  ReleaseDate,
  TrackNumber,
  TrackTotal,
  DiscNumber,
  Bpm,
  ReplayGainTrackGain,
  ReplayGainTrackPeak,
  ReplayGainAlbumGain,
  ReplayGainAlbumPeak,
  Other,  // a well-known key that the summary does not use
};

// One tag item: the key as stored in the file, the value rendered as text, and the
// standard key when the reader knows it.
struct TagItem {
  std::string raw_key;
  std::string value;
  std::optional<StandardTagKey> standard_key;
};

// One embedded picture.
struct TagPicture {
  std::string data;  // the picture's bytes
  bool front_cover = false;
};

// The tags and pictures of one tag block of a file.
struct TagRevision {
  std::vector<TagItem> items;
  std::vector<TagPicture> pictures;
};

// The cover chosen so far across the revisions of a file.
struct CoverSelection {
  CoverImage image;
  bool front_cover = false;
};

// Folds one revision into the summary (later values replace earlier ones).
void apply_tags_to_summary(audio_core::MetadataSummary& summary, const TagRevision& revision);

// Folds pictures into the cover selection.
void pick_cover_image(std::optional<CoverSelection>& selection,
                      const std::vector<TagPicture>& pictures);

// The value rules of tag items. `clean_tag_value` strips NUL characters and then Unicode
// white space from both ends.
std::string clean_tag_value(std::string_view value);
std::optional<std::int32_t> parse_tag_year(std::string_view text);
std::optional<std::uint32_t> parse_tag_unsigned(std::string_view text);
std::optional<double> parse_tag_decimal(std::string_view text);

// The MIME type of a picture by its first bytes, or none for other formats.
std::optional<std::string> detect_image_mime_type(std::string_view data);

}  // namespace corvantis::media_io
