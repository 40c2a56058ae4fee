#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "corvantis/test_support/matchers.hpp"

namespace corvantis::cache {
namespace {

using testing::exec_raw;
using testing::query_raw;
using FileFingerprints = testing::CacheTest;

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
  ASSERT_TRUE(db().put_file_fingerprints({newer, fingerprint_row("/m/b.wav", 'b')}));
  EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM file_fingerprints"), "2");
  EXPECT_EQ(*db().get_file_fingerprint("/m/a.wav").value(), newer);

  // A batch that fails part way stores none of its rows.
  exec_raw(file(),
           "CREATE TRIGGER refuse_z BEFORE INSERT ON file_fingerprints WHEN NEW.path = '/m/z.wav'"
           " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto failed = db().put_file_fingerprints(
      {fingerprint_row("/m/y.wav", 'd'), fingerprint_row("/m/z.wav", 'e')});
  EXPECT_THAT(failed, test_support::FailsWithText("Database error: refused"));
  EXPECT_FALSE(db().get_file_fingerprint("/m/y.wav").value());
  EXPECT_TRUE(db().put_file_fingerprints({fingerprint_row("/m/y.wav", 'd')}));
}

TEST_F(FileFingerprints, ProbeRowsAreKeptApartFromFingerprintsAndReplacedByPath) {
  const FileFingerprintRow fingerprint = fingerprint_row("/m/a.wav", 'a');
  FileProbeRow probe{
      fingerprint.path,     fingerprint.device,   fingerprint.inode,        fingerprint.file_size,
      fingerprint.mtime_ns, fingerprint.ctime_ns, R"({"path":"/m/a.wav"})", 1700000200};
  ASSERT_TRUE(db().put_file_fingerprints({fingerprint}));
  ASSERT_TRUE(db().put_file_probes({probe}));
  EXPECT_EQ(*db().get_file_probe("/m/a.wav").value(), probe);
  EXPECT_EQ(*db().get_file_fingerprint("/m/a.wav").value(), fingerprint);
  EXPECT_FALSE(db().get_file_probe("/m/b.wav").value());
  EXPECT_EQ(db().get_file_probes({"/m/b.wav", "/m/a.wav", "/m/b.wav"}).value(),
            (std::vector<std::optional<FileProbeRow>>{std::nullopt, probe, std::nullopt}));

  probe.source_json = R"({"path":"/m/a.wav","codec":"pcm_s16le"})";
  ASSERT_TRUE(db().put_file_probes({probe}));
  EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM file_probes"), "1");
  EXPECT_EQ(*db().get_file_probe("/m/a.wav").value(), probe);
}

}  // namespace
}  // namespace corvantis::cache
