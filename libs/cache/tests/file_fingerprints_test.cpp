/*
 * Checks the per-path fingerprint and probe stores of CacheDb: rows are matched by the exact bytes
 * of their path, a later row of a path replaces the earlier one, and a batch that fails stores
 * nothing. Probe rows live in a table of their own and carry a version; a probe table made before
 * that column existed opens with its old rows read as version zero. stored_files and
 * remove_stored_files treat both stores together and list each path once.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "corvantis/test_support/matchers.hpp"

namespace corvantis::cache {
namespace {

using testing::exec_raw;
using testing::query_raw;
using FileFingerprints = testing::CacheTest;

// Only the path and the fingerprint vary: 'a' gives a fingerprint of 64 'a's. The other fields sit
// at awkward edges: an inode above the signed 64-bit range, a nine-digit nanosecond part and a
// negative ctime, so a round trip shows each one is stored exactly.
FileFingerprintRow fingerprint_row(const std::string& path, char digit) {
  FileFingerprintRow row;
  row.path = path;
  row.device = 2049;
  row.inode = std::numeric_limits<std::uint64_t>::max() - 5;  // kept bit for bit
  row.file_size = 44144;
  row.mtime_ns = 1'700'000'000'123'456'789;
  row.ctime_ns = -86'400'000'000'000;  // before 1970
  row.fingerprint = std::string(64, digit);
  row.recorded_at_utc = 1700000100;
  return row;
}

TEST_F(FileFingerprints, RowsComeBackByTheirPathByteForByte) {
  const std::string odd_path = "/m/\xff\xfe name.wav";  // not UTF-8
  ASSERT_TRUE(db().put_file_fingerprints(
      {fingerprint_row("/m/a.wav", 'a'), fingerprint_row(odd_path, 'b')}));
  // Lookups do no normalizing: a path that differs only in case, or by a trailing slash, finds
  // nothing.
  const struct {
    std::string path;
    std::optional<FileFingerprintRow> expected;
  } cases[] = {
      {"/m/a.wav", fingerprint_row("/m/a.wav", 'a')},
      {odd_path, fingerprint_row(odd_path, 'b')},
      {"/m/A.wav", std::nullopt},
      {"/m/a.wav/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = db().get_file_fingerprint(c.path);
    ASSERT_THAT(found, test_support::IsOk());
    EXPECT_EQ(*found, c.expected) << c.path;
  }
}

TEST_F(FileFingerprints, ALaterRowOfAPathReplacesTheEarlierAndNothingIsLeftHalfWritten) {
  ASSERT_TRUE(db().put_file_fingerprints({fingerprint_row("/m/a.wav", 'a')}));
  auto newer = fingerprint_row("/m/a.wav", 'c');
  newer.ctime_ns += 1;
  // Writes /m/a.wav again with a new fingerprint and ctime, beside a new path; the count of 2
  // shows the old row was replaced, not kept.
  ASSERT_TRUE(db().put_file_fingerprints({newer, fingerprint_row("/m/b.wav", 'b')}));
  EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM file_fingerprints"), "2");
  EXPECT_EQ(*db().get_file_fingerprint("/m/a.wav").value(), newer);

  // A batch that fails part way stores none of its rows.
  exec_raw(file(),
           "CREATE TRIGGER refuse_z BEFORE INSERT ON file_fingerprints WHEN NEW.path = '/m/z.wav'"
           " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // /m/y.wav comes before the refused /m/z.wav in the batch, so its absence afterwards shows the
  // whole batch was rolled back.
  auto failed = db().put_file_fingerprints(
      {fingerprint_row("/m/y.wav", 'd'), fingerprint_row("/m/z.wav", 'e')});
  EXPECT_THAT(failed, test_support::FailsWithText("Database error: refused"));
  EXPECT_FALSE(db().get_file_fingerprint("/m/y.wav").value());
  // The trigger refuses only /m/z.wav, so this put succeeds and shows the failed batch left the
  // store writable.
  EXPECT_TRUE(db().put_file_fingerprints({fingerprint_row("/m/y.wav", 'd')}));
}

TEST_F(FileFingerprints, ProbeRowsAreKeptApartFromFingerprintsAndReplacedByPath) {
  const FileFingerprintRow fingerprint = fingerprint_row("/m/a.wav", 'a');
  // Same file identity as the fingerprint row, plus the probe's JSON, its time and, as the last
  // field, a probe version of 7.
  FileProbeRow probe{fingerprint.path,         fingerprint.device,   fingerprint.inode,
                     fingerprint.file_size,    fingerprint.mtime_ns, fingerprint.ctime_ns,
                     R"({"path":"/m/a.wav"})", 1700000200,           7};
  ASSERT_TRUE(db().put_file_fingerprints({fingerprint}));
  ASSERT_TRUE(db().put_file_probes({probe}));
  EXPECT_EQ(*db().get_file_probe("/m/a.wav").value(), probe);
  EXPECT_EQ(*db().get_file_fingerprint("/m/a.wav").value(), fingerprint);
  EXPECT_FALSE(db().get_file_probe("/m/b.wav").value());
  // A batch read answers each requested path in request order: a duplicate is answered each time
  // and a miss with nullopt.
  EXPECT_EQ(db().get_file_probes({"/m/b.wav", "/m/a.wav", "/m/b.wav"}).value(),
            (std::vector<std::optional<FileProbeRow>>{std::nullopt, probe, std::nullopt}));

  probe.source_json = R"({"path":"/m/a.wav","codec":"pcm_s16le"})";
  ASSERT_TRUE(db().put_file_probes({probe}));
  // Putting the same path again replaces its probe row instead of adding one.
  EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM file_probes"), "1");
  EXPECT_EQ(*db().get_file_probe("/m/a.wav").value(), probe);
}

TEST(FileProbeStore, AStoreMadeBeforeProbeVersionsOpensWithItsRowsAsVersionZeroAndKeepsTheRest) {
  test_support::TempDir dir;
  const std::filesystem::path file = dir / "library.db";
  {
    auto before = open_cache_database(file);
    ASSERT_THAT(before, test_support::IsOk());
    ASSERT_TRUE(before->save_session_tracks({testing::session_row("t1", "/m/a.wav", 0)}));
  }
  // The probe store as it was made before its rows carried a version, with a row.
  exec_raw(file,
           "DROP TABLE file_probes;"
           "CREATE TABLE file_probes ( path TEXT PRIMARY KEY, device INTEGER NOT NULL,"
           " inode INTEGER NOT NULL, file_size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,"
           " ctime_ns INTEGER NOT NULL, source_json TEXT NOT NULL,"
           " recorded_at_utc INTEGER NOT NULL);"
           "INSERT INTO file_probes VALUES ('/m/a.wav', 1, 2, 3, 4, 5, '{}', 6);");

  for (int open = 0; open < 2; ++open) {  // the column is added once
    SCOPED_TRACE(open);
    auto opened = open_cache_database(file);
    ASSERT_THAT(opened, test_support::IsOk());
    // The last field, the probe version, reads as 0 for a row stored before the column existed.
    const FileProbeRow old_row{"/m/a.wav", 1, 2, 3, 4, 5, "{}", 6, 0};
    EXPECT_EQ(opened->get_file_probe("/m/a.wav").value(), old_row);
    // Rebuilding the probe table leaves the session rows saved above in place.
    EXPECT_EQ(opened->load_session_tracks().value().size(), 1u);
    FileProbeRow new_row = old_row;
    new_row.path = "/m/b.wav";
    new_row.probe_version = 3;
    ASSERT_TRUE(opened->put_file_probes({new_row}));
    EXPECT_EQ(opened->get_file_probe("/m/b.wav").value(), new_row);
  }
}

TEST_F(FileFingerprints, StoredRowsAreListedAndRemovedByPathInBothStores) {
  const std::string odd_path = "/m/\xff name.wav";  // not UTF-8
  FileProbeRow probe{"/m/probed.wav", 2049, 2, 3, 4, 5, "{}", 6, 1};
  FileProbeRow odd_probe = probe;
  odd_probe.path = odd_path;
  ASSERT_TRUE(db().put_file_fingerprints({fingerprint_row("/m/both.wav", 'a'),
                                          fingerprint_row("/m/hashed.wav", 'b'),
                                          fingerprint_row(odd_path, 'c')}));
  probe.path = "/m/both.wav";
  ASSERT_TRUE(db().put_file_probes({probe, odd_probe}));
  probe.path = "/m/probed.wav";
  // /m/probed.wav exists only as a probe, so its listed device of 7 can only come from the probe
  // store.
  probe.device = 7;  // a device of its own
  ASSERT_TRUE(db().put_file_probes({probe}));

  // /m/both.wav is in both stores but is listed once; the call returns the list in no set order,
  // so it is sorted before comparing.
  auto files = db().stored_files().value();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(
      files,
      (std::vector<StoredFile>{
          {"/m/both.wav", 2049}, {"/m/hashed.wav", 2049}, {"/m/probed.wav", 7}, {odd_path, 2049}}));

  // Removes each path from both stores; an unknown path such as /m/never.wav does not make the
  // call fail.
  ASSERT_TRUE(db().remove_stored_files({"/m/both.wav", odd_path, "/m/never.wav"}));
  files = db().stored_files().value();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<StoredFile>{{"/m/hashed.wav", 2049}, {"/m/probed.wav", 7}}));
  EXPECT_FALSE(db().get_file_probe("/m/both.wav").value());
  EXPECT_FALSE(db().get_file_fingerprint(odd_path).value());
  EXPECT_TRUE(db().get_file_probe("/m/probed.wav").value());
}

}  // namespace
}  // namespace corvantis::cache
