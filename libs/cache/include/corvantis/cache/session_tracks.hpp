#pragma once

// A row of the saved library session: one track of the library as it was saved.

#include <cstdint>
#include <optional>
#include <string>

namespace corvantis::cache {

struct SessionTrackRow {
  std::string track_id;
  std::string source_path;
  std::string stage;
  bool selected = false;
  std::int32_t sort_order = 0;
  std::optional<std::string> plan_json;  // opaque to the cache
  std::int32_t plan_revision = 0;
  std::optional<std::string> error_message;
  std::optional<std::string> completed_output_path;
  std::int64_t updated_at_utc = 0;
  // The name of the error's kind (audio_core::ErrorKind); NULL without an error. Rows stored
  // before the column existed got theirs once, when the database was first opened with it.
  std::optional<std::string> error_kind;

  bool operator==(const SessionTrackRow&) const = default;
};

}  // namespace corvantis::cache
