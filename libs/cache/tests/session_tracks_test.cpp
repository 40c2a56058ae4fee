#include <gtest/gtest.h>

#include "cache_db_state.hpp"
#include "cache_fixture.hpp"
#include "corvantis/test_support/matchers.hpp"

namespace corvantis::cache {
namespace {

using testing::exec_raw;
using testing::query_raw;
using testing::session_row;
using SessionTracks = testing::CacheTest;

std::vector<std::string> ids_of(const std::vector<SessionTrackRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.track_id + "@" + std::to_string(row.sort_order));
  return ids;
}

std::vector<std::string> load_ids(const CacheDb& db) {
  auto rows = db.load_session_tracks();
  EXPECT_THAT(rows, test_support::IsOk());
  return rows ? ids_of(*rows) : std::vector<std::string>{"<error>"};
}

TEST_F(SessionTracks, SaveReplacesTheListAndLoadOrdersBySortOrder) {
  EXPECT_EQ(load_ids(db()), std::vector<std::string>{});

  ASSERT_TRUE(db().save_session_tracks({session_row("old", "/m/old.wav", 0)}));
  auto full = session_row("b", "/m/b.wav", 0);
  full.selected = false;
  full.plan_json = R"({"targetLufs":-14.0})";
  full.plan_revision = 3;
  full.error_message = "Analysis cancelled";
  full.completed_output_path = "/out/b.wav";
  const std::vector<SessionTrackRow> rows{session_row("c", "/m/c.wav", 2), full,
                                          session_row("a", "/m/a.wav", 1)};
  ASSERT_TRUE(db().save_session_tracks(rows));
  auto loaded = db().load_session_tracks();
  ASSERT_THAT(loaded,
              test_support::HasValue((std::vector<SessionTrackRow>{full, rows[2], rows[0]})));
  // Absent optional values are NULL in the table.
  EXPECT_EQ(query_raw(file(),
                      "SELECT count(*) FROM active_session_tracks WHERE plan_json IS NULL "
                      "AND error_message IS NULL AND completed_output_path IS NULL"),
            "2");

  ASSERT_TRUE(db().save_session_tracks({}));
  EXPECT_EQ(load_ids(db()), std::vector<std::string>{});
}

TEST_F(SessionTracks, AFailedSaveKeepsTheOldListWhole) {
  const std::vector<SessionTrackRow> old{session_row("a", "/m/a.wav", 0),
                                         session_row("b", "/m/b.wav", 1)};
  ASSERT_TRUE(db().save_session_tracks(old));
  auto saved =
      db().save_session_tracks({session_row("x", "/m/x.wav", 0), session_row("y", "/m/y.wav", 1),
                                session_row("x", "/m/x2.wav", 2)});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), CacheError::Kind::Database);
  EXPECT_THAT(saved,
              test_support::FailsWithText(
                  "Database error: UNIQUE constraint failed: active_session_tracks.track_id"));
  auto loaded = db().load_session_tracks();
  ASSERT_THAT(loaded, test_support::HasValue(old));
  EXPECT_EQ(detail::busy_statement_count(db()), 0);
  // No transaction was left open: the next save goes through.
  ASSERT_TRUE(db().save_session_tracks({session_row("z", "/m/z.wav", 5)}));
  EXPECT_EQ(load_ids(db()), std::vector<std::string>{"z@5"});
}

TEST_F(SessionTracks, RemoveAndClear) {
  ASSERT_TRUE(
      db().save_session_tracks({session_row("a", "/m/a.wav", 0), session_row("b", "/m/b.wav", 1),
                                session_row("c", "/m/c.wav", 2)}));
  ASSERT_TRUE(db().remove_session_track("nope"));
  ASSERT_TRUE(db().remove_session_track("b"));
  EXPECT_EQ(load_ids(db()), (std::vector<std::string>{"a@0", "c@2"}));  // the gap stays
  ASSERT_TRUE(db().clear_session_tracks());
  EXPECT_EQ(load_ids(db()), std::vector<std::string>{});
}

TEST_F(SessionTracks, StoredValuesFromOtherTools) {
  const struct {
    const char* assignment;
    const char* error;  // nullptr when the load succeeds
  } cases[] = {
      {"selected = 5", nullptr},
      {"sort_order = 2147483648", "Database error: Integer 2147483648 out of range at index 4"},
      {"plan_revision = -2147483649",
       "Database error: Integer -2147483649 out of range at index 6"},
      {"selected = 'yes'", "Database error: Invalid column type Text at index: 3, name: selected"},
      // `selected` is read first.
      {"stage = X'00', selected = 1.5",
       "Database error: Invalid column type Real at index: 3, name: selected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    auto row = session_row("a", "/m/a.wav", 0);
    row.selected = false;
    ASSERT_TRUE(db().save_session_tracks({row, session_row("b", "/m/b.wav", 1)}));
    exec_raw(file(), std::string("UPDATE active_session_tracks SET ") + c.assignment +
                         " WHERE track_id = 'b'");
    auto loaded = db().load_session_tracks();
    if (c.error == nullptr) {
      ASSERT_TRUE(loaded);
      ASSERT_EQ(loaded->size(), 2u);
      EXPECT_TRUE((*loaded)[1].selected);
      EXPECT_FALSE((*loaded)[0].selected);
    } else {
      ASSERT_FALSE(loaded);  // no partial list
      EXPECT_THAT(loaded, test_support::FailsWithText(c.error));
    }
  }
}

TEST_F(SessionTracks, KeepsACopyOfRowsThatNoLongerLoadWhileANewListReplacesThem) {
  ASSERT_TRUE(
      db().save_session_tracks({session_row("a", "/m/a.wav", 0), session_row("b", "/m/b.wav", 1)}));
  exec_raw(file(), "UPDATE active_session_tracks SET selected = 1.5 WHERE track_id = 'b'");
  ASSERT_FALSE(db().load_session_tracks());

  ASSERT_THAT(db().keep_session_tracks_copy(1700000000), test_support::IsOk());
  ASSERT_TRUE(db().save_session_tracks({session_row("new", "/m/new.wav", 0)}));
  ASSERT_THAT(db().keep_session_tracks_copy(1700000060), test_support::IsOk());

  EXPECT_EQ(load_ids(db()), std::vector<std::string>{"new@0"});
  // copy, time, track, its stored (damaged) selection, in copy and list order
  EXPECT_EQ(query_raw(file(),
                      "SELECT group_concat(copy_number || ':' || kept_at_utc || ':' || track_id ||"
                      " ':' || selected, ' ') FROM (SELECT * FROM kept_session_tracks"
                      " ORDER BY copy_number, sort_order)"),
            "1:1700000000:a:1 1:1700000000:b:1.5 2:1700000060:new:1");
}

}  // namespace
}  // namespace corvantis::cache
