#pragma once

// A probed source file and its JSON form.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/metadata_summary.hpp"

namespace corvantis::audio_core {

// One source audio file as probed.
struct SourceFile {
  std::string id;              // "file_" + the first 12 characters of the fingerprint
  std::filesystem::path path;  // display path
  std::string file_name;       // last component of the path
  std::uint64_t file_size_bytes = 0;
  std::uint64_t modified_timestamp_utc = 0;  // whole seconds since 1970-01-01 UTC
  std::string fingerprint;                   // lower-case hex SHA-256 of the content
  std::string container;                     // lower-case extension without the dot, or "unknown"
  std::string codec;
  double duration_seconds = 0.0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<std::uint16_t> bit_depth;
  std::optional<std::uint64_t> bitrate_bps;
  MetadataSummary metadata_summary;
  std::optional<AnalysisResult> cached_analysis;

  bool operator==(const SourceFile&) const = default;
};

// The library id of a source with the given fingerprint: "file_" and its first 12
// characters.
std::string source_file_id(std::string_view fingerprint);

// Appends the record as one compact JSON object. Fails only when `path` is not valid
// UTF-8 ("path contains invalid UTF-8 characters"); the output is then to be dropped.
JsonResult<void> serialize_source_file(std::string& out, const SourceFile& source);
// The body of a probe reply.
JsonResult<std::string> source_file_to_json(const SourceFile& source);
JsonResult<SourceFile> source_file_from_value(const JsonValue& value);
// The array form; `cachedAnalysis` is the one element that may be missing.
JsonResult<SourceFile> source_file_from_array(const JsonValue& array);
// Reads either form; anything else fails naming "struct SourceFile".
JsonResult<SourceFile> read_source_file(const JsonValue& value);

}  // namespace corvantis::audio_core
