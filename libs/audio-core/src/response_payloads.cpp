/*
 * Builds the JSON payloads for discovery results, encoder capabilities, import progress and path
 * inspections. Each serializer opens a JsonObjectWriter over a caller's string, writes its keys in
 * a fixed order and finishes the object; arrays of records are written by hand into the slot that
 * w.raw returns. Paths, file names and error texts go through utf8_lossy, so invalid bytes become
 * U+FFFD instead of an error. Only discovery_result_to_json can fail, and only when a source file
 * cannot be written.
 */
#include "corvantis/audio_core/response_payloads.hpp"

#include "corvantis/audio_core/paths.hpp"

namespace corvantis::audio_core {

namespace {

// These texts come from paths and error messages; bytes that are not UTF-8 are
// replaced so that the payload is always well-formed JSON.
std::optional<std::string> lossy(const std::optional<std::string>& text) {
  // Absence is kept, so an unknown text stays distinct from an empty one.
  if (!text) return std::nullopt;
  return utf8_lossy(*text);
}

}  // namespace

EncoderCapabilities make_encoder_capabilities(std::optional<std::string> ffmpeg_path) {
  EncoderCapabilities capabilities;
  // Availability follows only from whether a path was passed.
  capabilities.ffmpeg_available = ffmpeg_path.has_value();
  capabilities.ffmpeg_path = std::move(ffmpeg_path);
  // The format lists are fixed; mp3 appears in both, once per processing mode.
  capabilities.native_formats = {"wav", "mp3 (PreserveDynamics FrameGain)"};
  capabilities.ffmpeg_formats = {"flac", "aiff", "m4a", "aac", "mp3 (MatchTarget limiter)"};
  return capabilities;
}

void serialize_discovery_failure(std::string& out, const DiscoveryFailure& failure) {
  JsonObjectWriter w(out);
  w.text("path", utf8_lossy(failure.path))
      .text("fileName", utf8_lossy(failure.file_name))
      .text("error", utf8_lossy(failure.error));
  write_json_enum(w.raw("kind"), failure.kind);
  w.finish();
}

JsonResult<std::string> discovery_result_to_json(DiscoveryResult result) {
  std::string out;
  out.reserve(128);
  JsonObjectWriter w(out);
  // The array is written straight into the value slot: '[' then the records with a comma before
  // every one but the first, then ']'.
  std::string& succeeded = w.raw("succeeded");
  succeeded.push_back('[');
  for (std::size_t i = 0; i < result.succeeded.size(); ++i) {
    if (i > 0) succeeded.push_back(',');
    // A source file that cannot be written fails the whole result; out is local, so the partial
    // text is dropped.
    if (auto written = serialize_source_file(succeeded, result.succeeded[i]); !written) {
      return tl::make_unexpected(std::move(written.error()));
    }
  }
  succeeded.push_back(']');
  std::string& failures = w.raw("failures");
  failures.push_back('[');
  for (std::size_t i = 0; i < result.failures.size(); ++i) {
    if (i > 0) failures.push_back(',');
    // Failure records cannot fail: their texts are made valid UTF-8 first.
    serialize_discovery_failure(failures, result.failures[i]);
  }
  failures.push_back(']');
  w.finish();
  return out;
}

std::string encoder_capabilities_to_json(EncoderCapabilities capabilities) {
  std::string out;
  out.reserve(128);
  JsonObjectWriter w(out);
  w.boolean("ffmpegAvailable", capabilities.ffmpeg_available)
      .optional_text("ffmpegPath", lossy(capabilities.ffmpeg_path))
      .texts("nativeFormats", capabilities.native_formats)
      .texts("ffmpegFormats", capabilities.ffmpeg_formats);
  w.finish();
  return out;
}

void serialize_import_progress(std::string& out, const ImportProgress& progress) {
  JsonObjectWriter w(out);
  w.text("requestId", utf8_lossy(progress.request_id));
  write_json_enum(w.raw("phase"), progress.phase);
  w.u64("completed", progress.completed)
      .optional_u64("total", progress.total)
      .optional_text("currentFile", lossy(progress.current_file));
  w.finish();
}

void serialize_path_look(std::string& out, const PathLook& look) {
  JsonObjectWriter w(out);
  w.text("path", utf8_lossy(look.path));
  write_json_enum(w.raw("kind"), look.kind);
  w.optional_u64("sizeBytes", look.size_bytes)
      .optional_i64("modifiedTimestampUtc", look.modified_timestamp_utc)
      .optional_text("error", lossy(look.error));
  // The errorKind key is always present, written as null when there is no kind.
  if (look.error_kind) {
    write_json_enum(w.raw("errorKind"), *look.error_kind);
  } else {
    w.null("errorKind");
  }
  w.finish();
}

std::string path_looks_to_json(const std::vector<PathLook>& looks) {
  std::string out;
  // About 128 bytes per look plus room for the brackets; 10 looks reserve 1312 bytes.
  out.reserve(32 + looks.size() * 128);
  out.push_back('[');
  for (std::size_t i = 0; i < looks.size(); ++i) {
    if (i > 0) out.push_back(',');
    serialize_path_look(out, looks[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace corvantis::audio_core
