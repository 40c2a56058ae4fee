/*
 * Checks how CacheDb keeps the list of session tracks. A save replaces the whole list in one
 * transaction, and a load returns the list by sort order or fails as a whole. A save writes only
 * the rows whose values differ from the table. Helpers render both the table, through SQLite's
 * quote(), and the expected rows into the same text, so a value stored with another type shows up
 * as a difference. Other tests cover waiting on another connection's write lock, strict reading of
 * values other tools stored, and keeping a copy of a list that no longer loads.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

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
  // Each row becomes id@sort_order: track "z" at sort order 5 gives "z@5".
  for (const auto& row : rows) ids.push_back(row.track_id + "@" + std::to_string(row.sort_order));
  return ids;
}

std::vector<std::string> load_ids(const CacheDb& db) {
  auto rows = db.load_session_tracks();
  EXPECT_THAT(rows, test_support::IsOk());
  // A failed load gives {"<error>"}, which differs from any list of ids, after EXPECT_THAT has
  // recorded the error.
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
  full.error_kind = "CancelledByClose";
  full.completed_output_path = "/out/b.wav";
  // Passed out of order as c@2, b@0, a@1, so the load must return b, a, c, that is full, rows[2],
  // rows[0]. Only c and a leave all four optional texts absent, hence the NULL count of 2 below.
  const std::vector<SessionTrackRow> rows{session_row("c", "/m/c.wav", 2), full,
                                          session_row("a", "/m/a.wav", 1)};
  ASSERT_TRUE(db().save_session_tracks(rows));
  auto loaded = db().load_session_tracks();
  ASSERT_THAT(loaded,
              test_support::HasValue((std::vector<SessionTrackRow>{full, rows[2], rows[0]})));
  // Absent optional values are NULL in the table.
  EXPECT_EQ(query_raw(file(),
                      "SELECT count(*) FROM active_session_tracks WHERE plan_json IS NULL "
                      "AND error_message IS NULL AND completed_output_path IS NULL "
                      "AND error_kind IS NULL"),
            "2");

  // An empty list is a valid save and empties the table.
  ASSERT_TRUE(db().save_session_tracks({}));
  EXPECT_EQ(load_ids(db()), std::vector<std::string>{});
}

TEST_F(SessionTracks, AFailedSaveKeepsTheOldListWhole) {
  const std::vector<SessionTrackRow> old{session_row("a", "/m/a.wav", 0),
                                         session_row("b", "/m/b.wav", 1)};
  ASSERT_TRUE(db().save_session_tracks(old));
  // The third row repeats the id "x", so its insert fails on the unique track_id after x and y
  // were written; the old list must survive whole.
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

// The table's every value with its type, by id, as SQLite quotes them.
std::string table_dump(const std::filesystem::path& file) {
  // quote() shows each value's type: integers bare, text in single quotes with inner quotes
  // doubled, NULL as NULL and blobs as hex. So a flag stored as 5, or a sort order stored as 4.5,
  // differs from what rows_dump writes. coalesce turns an empty table into the empty string, the
  // form rows_dump gives an empty list.
  return query_raw(
      file,
      "SELECT coalesce(group_concat(line, ';'), '') FROM (SELECT quote(track_id) || ','"
      " || quote(source_path) || ',' || quote(stage) || ',' || quote(selected) || ','"
      " || quote(sort_order) || ',' || quote(plan_json) || ',' || quote(plan_revision)"
      " || ',' || quote(error_message) || ',' || quote(completed_output_path) || ','"
      " || quote(updated_at_utc) || ',' || quote(error_kind) AS line"
      " FROM active_session_tracks ORDER BY track_id)");
}

// Quotes text the way quote() does, doubling single quotes: it's becomes 'it''s'. An absent value
// becomes NULL.
std::string sql_literal(const std::optional<std::string>& text) {
  if (!text) return "NULL";
  std::string out = "'";
  for (const char c : *text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// `rows` in the form of `table_dump`.
std::string rows_dump(std::vector<SessionTrackRow> rows) {
  // Sorted by track_id to match table_dump's ORDER BY. The ids used are plain ASCII, so both
  // orders agree, for example t10 before t2.
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.track_id < b.track_id; });
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += ';';
    // selected is written as 1 or 0 and the integers are written bare, the way quote() shows
    // integer values.
    out += sql_literal(row.track_id) + ',' + sql_literal(row.source_path) + ',' +
           sql_literal(row.stage) + ',' + (row.selected ? "1" : "0") + ',' +
           std::to_string(row.sort_order) + ',' + sql_literal(row.plan_json) + ',' +
           std::to_string(row.plan_revision) + ',' + sql_literal(row.error_message) + ',' +
           sql_literal(row.completed_output_path) + ',' + std::to_string(row.updated_at_utc) + ',' +
           sql_literal(row.error_kind);
  }
  return out;
}

bool same_but_stamp(SessionTrackRow a, SessionTrackRow b) {
  // The rows are taken by value, so zeroing both stamps leaves the caller's rows untouched.
  a.updated_at_utc = b.updated_at_utc = 0;
  return a == b;
}

// What the table should hold after saving `list` over `stored`: the list, each row with the
// stamp it was saved with where it changed (or `rewritten` names it) and its stored one where
// it did not.
std::vector<SessionTrackRow> expected_rows(const std::vector<SessionTrackRow>& stored,
                                           std::vector<SessionTrackRow> list,
                                           const std::vector<std::string>& rewritten) {
  // A row keeps its stored stamp only when it was stored before, no foreign SQL touched it and
  // nothing but the stamp differs, because such a row must not be rewritten. For example, t0
  // stored with stamp S and handed in unchanged with S+1 is expected to keep S. Tracks left out of
  // list drop out, as the save deletes them.
  for (auto& row : list) {
    const auto before = std::find_if(stored.begin(), stored.end(),
                                     [&](const auto& s) { return s.track_id == row.track_id; });
    const bool foreign =
        std::find(rewritten.begin(), rewritten.end(), row.track_id) != rewritten.end();
    if (before != stored.end() && !foreign && same_but_stamp(*before, row)) {
      row.updated_at_utc = before->updated_at_utc;
    }
  }
  return list;
}

TEST_F(SessionTracks, ASaveWritesOnlyTheRowsThatChangedWhateverTheSecond) {
  // Every write to the table is counted by a trigger another tool put there: what SQLite's
  // changes() counts for the save's statements.
  std::vector<SessionTrackRow> list;
  for (int i = 0; i < 50; ++i) {
    list.push_back(session_row("t" + std::to_string(i), "/m/" + std::to_string(i) + ".wav", i));
  }
  ASSERT_TRUE(db().save_session_tracks(list));
  std::vector<SessionTrackRow> stored = list;
  // The triggers are made after the first save, so its 50 inserts are not counted.
  exec_raw(file(),
           "CREATE TABLE writes (n INTEGER);"
           "CREATE TRIGGER w1 AFTER INSERT ON active_session_tracks BEGIN INSERT INTO writes "
           "VALUES (1); END;"
           "CREATE TRIGGER w2 AFTER UPDATE ON active_session_tracks BEGIN INSERT INTO writes "
           "VALUES (1); END;"
           "CREATE TRIGGER w3 AFTER DELETE ON active_session_tracks BEGIN INSERT INTO writes "
           "VALUES (1); END;");
  using Change = void (*)(std::vector<SessionTrackRow>&);
  // name | change of the list | SQL another tool ran on the table before the save | the rows
  // that SQL changed | writes. Every save is made in a second of its own, as the back end's are.
  struct Step {
    const char* name;
    Change change;
    const char* foreign_sql;
    std::vector<std::string> foreign_rows;
    int writes;
  };
  // Writes count rows, not fields: row 11 changes two fields and makes one write. In the foreign
  // step, the four touched rows hold values of other types that no longer equal the list's, so
  // each is rewritten. The last step deletes the 51 rows left after n1 and n2 were added.
  const Step steps[] = {
      {"nothing changed", [](auto&) {}, "", {}, 0},
      {"one track changed", [](auto& rows) { rows[12].stage = "Analyzing"; }, "", {}, 1},
      {"one stage and one plan",
       [](auto& rows) {
         rows[3].stage = "Completed";
         rows[7].plan_json = R"({"targetLufs":-9.0,"note":"it's"})";
         rows[7].plan_revision = 2;
       },
       "",
       {},
       2},
      {"optional texts cleared and set",
       [](auto& rows) {
         rows[7].plan_json.reset();
         // An empty message is a value, not an absent one, so it counts as a change.
         rows[8].error_message = "";
         rows[9].completed_output_path = "/out/9.wav";
         rows[10].selected = false;
       },
       "",
       {},
       4},
      {"an error's kind told",
       [](auto& rows) {
         // Row 8 already got its empty message in the step before; here only its kind changes.
         rows[8].error_kind = "AnalysisFailed";
         rows[11].error_message = "Destination file already exists: /out/11.wav";
         rows[11].error_kind = "DestinationExists";
       },
       "",
       {},
       2},
      {"one removed, two added",
       [](auto& rows) {
         rows.erase(rows.begin() + 20);
         // Renumbering leaves t0 to t19 at their places and moves each of the 29 rows after t20 up
         // by one.
         for (std::size_t i = 0; i < rows.size(); ++i) rows[i].sort_order = static_cast<int>(i);
         // After the erase 49 rows remain, so n1 gets sort order 49 and n2 gets 50.
         rows.push_back(session_row("n1", "/m/n1.wav", static_cast<int>(rows.size())));
         rows.push_back(session_row("n2", "/m/n2.wav", static_cast<int>(rows.size())));
       },
       "",
       {},
       1 + 29 + 2},  // the delete, the 29 tracks that moved up, the inserts
      {"values another tool stored in other types",
       [](auto&) {},
       "UPDATE active_session_tracks SET selected = 5 WHERE track_id = 't1';"
       "UPDATE active_session_tracks SET stage = X'5265616479' WHERE track_id = 't2';"
       "UPDATE active_session_tracks SET updated_at_utc = 'x' WHERE track_id = 't4';"
       "UPDATE active_session_tracks SET sort_order = 4.5 WHERE track_id = 't5';",
       {"t1", "t2", "t4", "t5"},
       4},
      {"an empty list", [](auto& rows) { rows.clear(); }, "", {}, 51},
  };
  // Stamps only grow, so a row that still holds an earlier stamp in the table was not written by
  // this save.
  std::int64_t second = 1700000000;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(list);
    // Every row gets a new, distinct stamp even when nothing else changed, so the save has to find
    // the changes without looking at the stamp.
    for (auto& row : list) row.updated_at_utc = ++second;
    // The foreign SQL runs before the counter is cleared, so its own updates do not count as the
    // save's writes.
    if (*step.foreign_sql != '\0') exec_raw(file(), step.foreign_sql);
    exec_raw(file(), "DELETE FROM writes");
    ASSERT_TRUE(db().save_session_tracks(list));
    // The expectation becomes the baseline for the next step.
    stored = expected_rows(stored, list, step.foreign_rows);
    EXPECT_EQ(table_dump(file()), rows_dump(stored));
    EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM writes"), std::to_string(step.writes));
  }
}

TEST_F(SessionTracks, ASaveWaitsForAnotherConnectionsWriteInsteadOfFailing) {
  ASSERT_TRUE(db().save_session_tracks({session_row("a", "/m/a.wav", 0)}));
  // Another connection, as another tool or a second program would, holds the write lock and
  // writes the table meanwhile.
  sqlite3* other = nullptr;
  // A second connection with no busy timeout set; it takes the lock before the save starts.
  ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
  const auto run = [other](const char* sql) {
    return sqlite3_exec(other, sql, nullptr, nullptr, nullptr);
  };
  // BEGIN IMMEDIATE takes the write lock at once rather than at the first write.
  ASSERT_EQ(run("BEGIN IMMEDIATE"), SQLITE_OK);
  ASSERT_EQ(run("UPDATE active_session_tracks SET error_message = 'other' WHERE track_id = 'a'"),
            SQLITE_OK);
  // The save runs on another thread, because this thread must commit the other transaction before
  // the save can go on.
  auto saved = std::async(std::launch::async, [this] {
    return db().save_session_tracks(
        {session_row("a", "/m/a.wav", 0), session_row("b", "/m/b.wav", 1)});
  });
  // While the lock is held, the save waits (it may not even have begun yet).
  EXPECT_EQ(saved.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Committing releases the lock, so the save can now go ahead.
  ASSERT_EQ(run("COMMIT"), SQLITE_OK);
  sqlite3_close(other);
  // The thirty seconds only bound the wait in case the save never finishes.
  ASSERT_EQ(saved.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_THAT(saved.get(), test_support::IsOk());
  // The save came after the other write and read what it left.
  EXPECT_EQ(load_ids(db()), (std::vector<std::string>{"a@0", "b@1"}));
  // The list's row a has no error message, while the other connection left 'other'. A NULL here
  // shows the save read the committed value, saw the difference and rewrote the row.
  EXPECT_EQ(query_raw(file(),
                      "SELECT quote(error_message) FROM active_session_tracks"
                      " WHERE track_id = 'a'"),
            "NULL");
}

TEST_F(SessionTracks, RemoveAndClear) {
  ASSERT_TRUE(
      db().save_session_tracks({session_row("a", "/m/a.wav", 0), session_row("b", "/m/b.wav", 1),
                                session_row("c", "/m/c.wav", 2)}));
  // Removing an unknown id is not an error.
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
  // 2147483648 is one past the largest 32-bit int and -2147483649 one below the smallest, so
  // sort_order and plan_revision, read at indices 4 and 6, refuse them. A flag stored as 5 reads
  // as selected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    // Row a is saved unselected and b selected, so the checks below can tell the two rows apart.
    // Each case saves a fresh list first, which undoes the previous case's change.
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
  // A REAL stored in selected makes every load fail until the list is replaced.
  exec_raw(file(), "UPDATE active_session_tracks SET selected = 1.5 WHERE track_id = 'b'");
  ASSERT_FALSE(db().load_session_tracks());

  // Copies the current rows, the damaged one included, as copy 1 stamped with the given time.
  ASSERT_THAT(db().keep_session_tracks_copy(1700000000), test_support::IsOk());
  ASSERT_TRUE(db().save_session_tracks({session_row("new", "/m/new.wav", 0)}));
  // A second copy, this time of the new list, gets copy number 2.
  ASSERT_THAT(db().keep_session_tracks_copy(1700000060), test_support::IsOk());

  // The copies leave the live list alone. The expected dump shows b's 1.5 kept as stored, so
  // making a copy does not go through the failing load.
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
