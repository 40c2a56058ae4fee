#pragma once

// Records written only for the front end: the answer of a discovery, the encoder check
// and the progress messages of an import.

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

// The answer of the encoder check: the fixed format lists, whether or not ffmpeg was
// found at `ffmpeg_path`.
EncoderCapabilities make_encoder_capabilities(std::optional<std::string> ffmpeg_path);

// Fails only when a found file's path is not valid UTF-8; nothing is returned then.
JsonResult<std::string> discovery_result_to_json(DiscoveryResult result);
void serialize_discovery_failure(std::string& out, const DiscoveryFailure& failure);
std::string encoder_capabilities_to_json(EncoderCapabilities capabilities);
void serialize_import_progress(std::string& out, const ImportProgress& progress);

}  // namespace corvantis::audio_core
