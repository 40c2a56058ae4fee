/*
 * Reads and writes a MetadataSummary as JSON by one table of fifteen fields, where each entry
 * pairs a key with a reader that stores straight into a local summary. Every entry is Optional
 * except the two Required flags "hasCoverArt" and "hasExistingReplayGain", plus "artworkHash",
 * which is OptionalArrayDefault. Writing emits the same keys in the same order as the table,
 * widening the 32-bit integers first because the writer has only 64-bit optional integer methods.
 */
#include "corvantis/audio_core/metadata_summary.hpp"

#include <array>

namespace corvantis::audio_core {

namespace {

using Presence = JsonField::Presence;

// Adapts read_i32 to a field whose value may be absent, so "year" can be left out or empty.
JsonResult<std::optional<std::int32_t>> read_optional_i32(const JsonValue& value) {
  return read_optional<std::int32_t>(value, read_i32);
}

JsonResult<std::optional<std::uint32_t>> read_optional_u32(const JsonValue& value) {
  return read_optional<std::uint32_t>(value, read_u32);
}

// The readers in `fields` hold references into `s`, so `s` must stay alive until read_record
// returns; it is returned by value only after every field has been stored.
JsonResult<MetadataSummary> read_form(const JsonValue& value) {
  MetadataSummary s;
  // The size 15 must match the number of entries; when a key is added here, add it to
  // serialize_metadata_summary in the same place so both sides keep the same key order.
  const std::array<JsonField, 15> fields{{
      {"title", Presence::Optional, read_into(s.title, read_optional_text)},
      {"artist", Presence::Optional, read_into(s.artist, read_optional_text)},
      {"album", Presence::Optional, read_into(s.album, read_optional_text)},
      {"albumArtist", Presence::Optional, read_into(s.album_artist, read_optional_text)},
      {"genre", Presence::Optional, read_into(s.genre, read_optional_text)},
      {"year", Presence::Optional, read_into(s.year, read_optional_i32)},
      {"trackNumber", Presence::Optional, read_into(s.track_number, read_optional_u32)},
      {"totalTracks", Presence::Optional, read_into(s.total_tracks, read_optional_u32)},
      {"discNumber", Presence::Optional, read_into(s.disc_number, read_optional_u32)},
      {"comment", Presence::Optional, read_into(s.comment, read_optional_text)},
      {"key", Presence::Optional, read_into(s.key, read_optional_text)},
      {"bpm", Presence::Optional, read_into(s.bpm, read_optional_f64)},
      {"hasCoverArt", Presence::Required, read_into(s.has_cover_art, read_bool)},
      {"artworkHash", Presence::OptionalArrayDefault,
       read_into(s.artwork_hash, read_optional_text)},
      {"hasExistingReplayGain", Presence::Required,
       read_into(s.has_existing_replay_gain, read_bool)},
  }};
  // On failure the partly filled `s` is dropped and only the error is returned.
  if (auto read = read_record(value, "MetadataSummary", fields); !read) {
    return tl::make_unexpected(std::move(read.error()));
  }
  return s;
}

// An empty input stays empty, and a set value keeps its number, for example year 1999 becomes the
// 64-bit value 1999; no value can overflow because the target type is wider.
std::optional<std::int64_t> widen(std::optional<std::int32_t> value) {
  return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

std::optional<std::uint64_t> widen(std::optional<std::uint32_t> value) {
  return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
}

}  // namespace

// Empty optionals go through the optional_* methods, while the two flags are always written with
// boolean.
void serialize_metadata_summary(std::string& out, const MetadataSummary& s) {
  JsonObjectWriter w(out);
  w.optional_text("title", s.title)
      .optional_text("artist", s.artist)
      .optional_text("album", s.album)
      .optional_text("albumArtist", s.album_artist)
      .optional_text("genre", s.genre)
      .optional_i64("year", widen(s.year))
      .optional_u64("trackNumber", widen(s.track_number))
      .optional_u64("totalTracks", widen(s.total_tracks))
      .optional_u64("discNumber", widen(s.disc_number))
      .optional_text("comment", s.comment)
      .optional_text("key", s.key)
      .optional_f64("bpm", s.bpm)
      .boolean("hasCoverArt", s.has_cover_art)
      .optional_text("artworkHash", s.artwork_hash)
      .boolean("hasExistingReplayGain", s.has_existing_replay_gain);
  w.finish();
}

// The value, array and plain readers all call read_form, so they accept exactly the same input and
// give the same errors.
JsonResult<MetadataSummary> metadata_summary_from_value(const JsonValue& value) {
  return read_form(value);
}

JsonResult<MetadataSummary> metadata_summary_from_array(const JsonValue& array) {
  return read_form(array);
}

JsonResult<MetadataSummary> read_metadata_summary(const JsonValue& value) {
  return read_form(value);
}

}  // namespace corvantis::audio_core
