#pragma once

// The tag summary of an audio file and its JSON form.

#include <cstdint>
#include <optional>
#include <string>

#include "corvantis/audio_core/json.hpp"

namespace corvantis::audio_core {

// The tag summary of one audio file. The empty summary (every optional field absent,
// both flags false) stands for a file whose tags were not read.
struct MetadataSummary {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::string> genre;
  std::optional<std::int32_t> year;
  std::optional<std::uint32_t> track_number;
  std::optional<std::uint32_t> total_tracks;
  std::optional<std::uint32_t> disc_number;
  std::optional<std::string> comment;
  std::optional<std::string> key;
  std::optional<double> bpm;
  bool has_cover_art = false;
  // Lower-case hex SHA-256 of each embedded picture, joined by ";" in picture order.
  std::optional<std::string> artwork_hash;
  bool has_existing_replay_gain = false;

  bool operator==(const MetadataSummary&) const = default;
};

// Appends the summary as one compact JSON object; cannot fail.
void serialize_metadata_summary(std::string& out, const MetadataSummary& summary);
JsonResult<MetadataSummary> metadata_summary_from_value(const JsonValue& value);
// The array form; `artworkHash` is the one element that may be missing.
JsonResult<MetadataSummary> metadata_summary_from_array(const JsonValue& array);
// Reads either form; anything else fails naming "struct MetadataSummary".
JsonResult<MetadataSummary> read_metadata_summary(const JsonValue& value);

}  // namespace corvantis::audio_core
