/*
 * Converts a SourceFile to and from JSON. Reading goes through one table of fields, each pairing a
 * key and its presence rule with a reader that stores into the record being built, and read_record
 * walks that table over the input; the three public readers all call the same read_form. Writing
 * emits the same keys in the same order and can fail only on the path, which must be valid UTF-8.
 * The nested metadata summary and cached analysis are handed to their own serializers and readers.
 */
#include "corvantis/audio_core/source_file.hpp"

#include <array>

namespace corvantis::audio_core {

namespace {

using Presence = JsonField::Presence;

// The value must first pass read_path's check that it is a path string; only then is it wrapped as
// a filesystem path.
JsonResult<std::filesystem::path> read_fs_path(const JsonValue& value) {
  auto text = read_path(value);
  if (!text) return tl::make_unexpected(std::move(text.error()));
  return std::filesystem::path(std::move(*text));
}

// The optional readers let read_optional read null as absent and hand any other value to the plain
// reader.
JsonResult<std::optional<std::uint16_t>> read_optional_u16(const JsonValue& value) {
  return read_optional<std::uint16_t>(value, read_u16);
}

JsonResult<std::optional<std::uint64_t>> read_optional_u64(const JsonValue& value) {
  return read_optional<std::uint64_t>(value, read_u64);
}

JsonResult<std::optional<AnalysisResult>> read_optional_analysis(const JsonValue& value) {
  return read_optional<AnalysisResult>(value, read_analysis_result);
}

JsonResult<SourceFile> read_form(const JsonValue& value) {
  SourceFile f;
  // Keys and their order match serialize_source_file; the array size must equal the number of
  // entries.
  const std::array<JsonField, 15> fields{{
      {"id", Presence::Required, read_into(f.id, read_text)},
      {"path", Presence::Required, read_into(f.path, read_fs_path)},
      {"fileName", Presence::Required, read_into(f.file_name, read_text)},
      {"fileSizeBytes", Presence::Required, read_into(f.file_size_bytes, read_u64)},
      {"modifiedTimestampUtc", Presence::Required, read_into(f.modified_timestamp_utc, read_u64)},
      {"fingerprint", Presence::Required, read_into(f.fingerprint, read_text)},
      {"container", Presence::Required, read_into(f.container, read_text)},
      {"codec", Presence::Required, read_into(f.codec, read_text)},
      {"durationSeconds", Presence::Required, read_into(f.duration_seconds, read_f64)},
      {"sampleRate", Presence::Required, read_into(f.sample_rate, read_u32)},
      {"channels", Presence::Required, read_into(f.channels, read_u16)},
      {"bitDepth", Presence::Optional, read_into(f.bit_depth, read_optional_u16)},
      {"bitrateBps", Presence::Optional, read_into(f.bitrate_bps, read_optional_u64)},
      {"metadataSummary", Presence::Required, read_into(f.metadata_summary, read_metadata_summary)},
      {"cachedAnalysis", Presence::OptionalArrayDefault,
       read_into(f.cached_analysis, read_optional_analysis)},
  }};
  // If any field fails, the partly filled record is dropped and only the error is returned.
  if (auto read = read_record(value, "SourceFile", fields); !read) {
    return tl::make_unexpected(std::move(read.error()));
  }
  return f;
}

}  // namespace

// Takes the first 12 characters of the fingerprint, fewer if it is shorter; "0123456789abcdef"
// gives "file_0123456789ab", and fingerprints sharing those 12 characters share an id.
std::string source_file_id(std::string_view fingerprint) {
  return "file_" + std::string(fingerprint.substr(0, 12));
}

JsonResult<void> serialize_source_file(std::string& out, const SourceFile& f) {
  JsonObjectWriter w(out);
  w.text("id", f.id);
  // On failure this returns before the other keys are written, leaving an unfinished object in out
  // that the caller must discard.
  if (auto written = w.path("path", f.path.native()); !written) return written;
  w.text("fileName", f.file_name)
      .u64("fileSizeBytes", f.file_size_bytes)
      .u64("modifiedTimestampUtc", f.modified_timestamp_utc)
      .text("fingerprint", f.fingerprint)
      .text("container", f.container)
      .text("codec", f.codec)
      .f64("durationSeconds", f.duration_seconds)
      .u64("sampleRate", f.sample_rate)
      .u64("channels", f.channels)
      .optional_u64("bitDepth",
                    f.bit_depth ? std::optional<std::uint64_t>(*f.bit_depth) : std::nullopt)
      .optional_u64("bitrateBps", f.bitrate_bps);
  serialize_metadata_summary(w.raw("metadataSummary"), f.metadata_summary);
  // cachedAnalysis is always written, as null when there is no analysis.
  if (f.cached_analysis) {
    serialize_analysis_result(w.raw("cachedAnalysis"), *f.cached_analysis);
  } else {
    w.null("cachedAnalysis");
  }
  w.finish();
  return {};
}

JsonResult<std::string> source_file_to_json(const SourceFile& source) {
  std::string out;
  out.reserve(128);
  if (auto written = serialize_source_file(out, source); !written) {
    return tl::make_unexpected(std::move(written.error()));
  }
  return out;
}

JsonResult<SourceFile> source_file_from_value(const JsonValue& value) {
  return read_form(value);
}

JsonResult<SourceFile> source_file_from_array(const JsonValue& array) {
  return read_form(array);
}

JsonResult<SourceFile> read_source_file(const JsonValue& value) {
  return read_form(value);
}

}  // namespace corvantis::audio_core
