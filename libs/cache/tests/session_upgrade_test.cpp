// A library.db written before errors had kinds: its saved rows get their kinds once, when
// it is first opened by this release, from the texts the releases before stored.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "corvantis/cache/cache_db.hpp"
#include "corvantis/test_support/matchers.hpp"

namespace corvantis::cache {
namespace {

using testing::exec_raw;
using testing::query_raw;

// The saved session's table and the kept copies as the releases before made them.
constexpr const char* kTablesBeforeKinds =
    "CREATE TABLE active_session_tracks ("
    " track_id TEXT PRIMARY KEY, source_path TEXT NOT NULL, stage TEXT NOT NULL,"
    " selected INTEGER NOT NULL, sort_order INTEGER NOT NULL, plan_json TEXT,"
    " plan_revision INTEGER NOT NULL, error_message TEXT, completed_output_path TEXT,"
    " updated_at_utc INTEGER NOT NULL);"
    "CREATE TABLE kept_session_tracks ("
    " copy_number INTEGER NOT NULL, kept_at_utc INTEGER NOT NULL, track_id TEXT NOT NULL,"
    " source_path TEXT, stage TEXT, selected INTEGER, sort_order INTEGER, plan_json TEXT,"
    " plan_revision INTEGER, error_message TEXT, completed_output_path TEXT,"
    " updated_at_utc INTEGER, PRIMARY KEY (copy_number, track_id));"
    "INSERT INTO kept_session_tracks (copy_number, kept_at_utc, track_id) VALUES (1, 5, 'k');";

struct OldRow {
  const char* stage;
  std::optional<std::string> error;
  bool planned;
  std::optional<std::string> kind;  // what the upgrade gives it
};

std::string sql_text(const std::optional<std::string>& text) {
  if (!text) return "NULL";
  std::string out = "'";
  for (const char c : *text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

TEST(SessionUpgrade, RowsStoredBeforeKindsGetThemOnce) {
  test_support::TempDir dir;
  const auto file = dir / "library.db";
  // stage | error text stored | a plan stored | kind given
  const std::vector<OldRow> rows{
      {"Failed", "File not found on disk", false, "SourceMissing"},
      {"Completed", "File not found on disk", true, "SourceMissing"},
      {"Ready", "File not found on disk.", false, "Other"},
      {"Ready", "Destination file already exists: /out/cancelled/a.wav", true, "DestinationExists"},
      {"Cancelled", "Processing cancelled by user", true, "CancelledByUser"},
      {"Cancelled", "Batch processing was cancelled before this track could start", true,
       "CancelledByUser"},
      {"Failed", "Analysis cancelled", false, "CancelledByUser"},
      {"Failed", "Operation Cancelled", true, "CancelledByUser"},
      {"Cancelled", "Cancelled", true, "CancelledByUser"},
      {"Failed", "File name is not valid UTF-8: /m/cancelled/caf\xEF\xBF\xBD.mp3", false,
       "NameNotUtf8"},
      {"Failed", "Unsupported format or codec: Not an audio file, or one too damaged to read: /m/a",
       false, "AnalysisFailed"},
      {"Failed", "", false, "AnalysisFailed"},
      {"Failed", "I/O error: No space left on device (os error 28)", true, "ProcessingFailed"},
      {"Ready", "I/O error: Not a directory (os error 20)", true, "Other"},
      {"Completed", std::nullopt, true, std::nullopt},
      {"Cancelled", std::nullopt, true, std::nullopt},
      {"Failed", std::nullopt, false, std::nullopt},
  };
  std::string sql = kTablesBeforeKinds;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    sql += "INSERT INTO active_session_tracks VALUES ('t" + std::to_string(i) + "', '/m/" +
           std::to_string(i) + ".wav', '" + rows[i].stage + "', 1, " + std::to_string(i) + ", " +
           (rows[i].planned ? "'{}'" : "NULL") + ", 0, " + sql_text(rows[i].error) +
           ", NULL, 1700000000);";
  }
  exec_raw(file, sql);

  {
    auto db = open_cache_database(file);
    ASSERT_THAT(db, test_support::IsOk());
    auto loaded = db->load_session_tracks();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ((*loaded)[i].error_kind, rows[i].kind)
          << rows[i].stage << " " << rows[i].error.value_or("(no error)");
      EXPECT_EQ((*loaded)[i].error_message, rows[i].error);  // the text stays as it was
    }
    // The kept copies gain the column when a copy is next kept, the old copy left whole.
    ASSERT_THAT(db->keep_session_tracks_copy(1700000100), test_support::IsOk());
    EXPECT_EQ(query_raw(file, "SELECT count(*) FROM kept_session_tracks"),
              std::to_string(rows.size() + 1));
    EXPECT_EQ(query_raw(file, "SELECT error_kind FROM kept_session_tracks WHERE track_id = 't0'"),
              "SourceMissing");
  }
  // Once only: a row a later release stored without a kind is not classified again.
  exec_raw(file, "UPDATE active_session_tracks SET error_kind = NULL WHERE track_id = 't0'");
  auto reopened = open_cache_database(file);
  ASSERT_THAT(reopened, test_support::IsOk());
  EXPECT_EQ(query_raw(file,
                      "SELECT quote(error_kind) FROM active_session_tracks"
                      " WHERE track_id = 't0'"),
            "NULL");
  EXPECT_EQ(query_raw(file, "SELECT error_kind FROM active_session_tracks WHERE track_id = 't3'"),
            "DestinationExists");
}

}  // namespace
}  // namespace corvantis::cache
