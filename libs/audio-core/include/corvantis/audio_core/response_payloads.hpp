#pragma once

// Records written only for the front end: the answer of a discovery, the encoder check,
// the progress messages of an import and the looks at paths.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/source_file.hpp"

namespace corvantis::audio_core {

// A file or path a discovery could not add.
struct DiscoveryFailure {
  std::string path;                   // display text of the path
  std::string file_name;              // its last component, "unknown" when it has none
  std::string error;                  // display text of the error that stopped it
  ErrorKind kind = ErrorKind::Other;  // what the error stands for

  bool operator==(const DiscoveryFailure&) const = default;
};

struct DiscoveryResult {
  std::vector<SourceFile> succeeded;
  std::vector<DiscoveryFailure> failures;

  bool operator==(const DiscoveryResult&) const = default;
};

struct EncoderCapabilities {
  bool ffmpeg_available = false;
  std::optional<std::string> ffmpeg_path;
  std::vector<std::string> native_formats;
  std::vector<std::string> ffmpeg_formats;

  bool operator==(const EncoderCapabilities&) const = default;
};

struct ImportProgress {
  std::string request_id;
  ImportPhase phase = ImportPhase::Scanning;
  std::uint64_t completed = 0;
  std::optional<std::uint64_t> total;  // none while not known
  std::optional<std::string> current_file;

  bool operator==(const ImportProgress&) const = default;
};

// What a look at one path found, in the terms a track's source holds, so that the page can
// tell whether the file changed since.
struct PathLook {
  std::string path;  // as asked
  PathKind kind = PathKind::Missing;
  // Something was found (a file, a folder, anything else; an unreadable file too when the look
  // got that far): its size and last modification in whole seconds since 1970.
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::int64_t> modified_timestamp_utc;
  // Missing, Unreadable, NotAnswering: the reason a source there would carry.
  std::optional<std::string> error;
  std::optional<ErrorKind> error_kind;

  bool operator==(const PathLook&) const = default;
};

// The answer of the encoder check: the fixed format lists, whether or not ffmpeg was
// found at `ffmpeg_path`.
EncoderCapabilities make_encoder_capabilities(std::optional<std::string> ffmpeg_path);

// Fails only when a found file's path is not valid UTF-8; nothing is returned then.
JsonResult<std::string> discovery_result_to_json(DiscoveryResult result);
void serialize_discovery_failure(std::string& out, const DiscoveryFailure& failure);
std::string encoder_capabilities_to_json(EncoderCapabilities capabilities);
void serialize_import_progress(std::string& out, const ImportProgress& progress);
// {"path","kind","sizeBytes","modifiedTimestampUtc","error","errorKind"}; texts that are not
// UTF-8 are shown with replacement characters.
void serialize_path_look(std::string& out, const PathLook& look);
// The looks as one JSON array, in their order.
std::string path_looks_to_json(const std::vector<PathLook>& looks);

}  // namespace corvantis::audio_core
