// The analysis command with its cache: hits, misses, what is stored and when nothing is.

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/cache/testing/poison_lock.hpp"
#include "corvantis/desktop/analysis.hpp"
#include "corvantis/desktop/probe.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::parse_reply;

// Sets the modification time of a file to `seconds` and `nanoseconds` after 1970.
void set_mtime(const fs::path& file, std::int64_t seconds, long nanoseconds = 0) {
  // Sets the access time and the modification time to the same instant. A flags value of 0 follows
  // symbolic links.
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Fails the test on a lookup error, and gives nullopt both for that error and for a missing row.
std::optional<cache::CachedAnalysis> stored_row(const cache::CacheDb& db, const fs::path& file) {
  auto row = db.get_cached_analysis_by_path(file.string());
  EXPECT_TRUE(row) << row.error().to_string();
  return row ? *row : std::nullopt;
}

// The same tone, louder: other content of the same size.
void rewrite_louder(const fs::path& wav) {
  // Writes a louder tone to a sibling file, checks that its size matches, then copies its bytes
  // over `wav`. The path and size stay the same while the content and its hash change.
  const auto louder = wav.parent_path() / "louder.wav";
  ASSERT_TRUE(test_support::make_tone(louder, 1.0, 1000.0, -3.0, 48000, 2, {"-b", "16"}));
  ASSERT_EQ(fs::file_size(louder), fs::file_size(wav));
  test_support::write_file(wav, test_support::read_file(louder));
}

// The first call stores a row, and the test then edits it with a loudness and a time no analysis
// would produce. The second reply carries -42.25 and 1234567 but the measured fingerprint, true
// peak and warnings, so it was built from the row and not from a new decode.
TEST(AnalyzeTrack, SecondCallIsServedFromTheStoredRow) {
  Harness h;
  const auto wav = testing::tone_wav(h.dir / "a.wav");
  const auto first = h.call_value("analyze_track", {{"path", wav.string()}});
  ASSERT_TRUE(first.ok) << first.body;
  const auto measured = parse_reply(first.body);
  auto row = stored_row(h.app().cache, wav);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->fingerprint, measured["sourceFingerprint"]);

  // A row with a figure no analysis of this file gives shows where the answer came from.
  row->integrated_lufs = -42.25;
  row->analyzed_at_utc = 1234567;
  ASSERT_TRUE(h.app().cache.put_cached_analysis(*row));
  const auto second = h.call_value("analyze_track", {{"path", wav.string()}});
  ASSERT_TRUE(second.ok) << second.body;
  const auto served = parse_reply(second.body);
  EXPECT_EQ(served["schemaVersion"], "1.0.0");
  EXPECT_EQ(served["algorithmId"], "itu-r-bs1770-4-dj-v1");
  EXPECT_EQ(served["analyzerVersion"], "1.4.1");
  EXPECT_EQ(served["analyzedTimestampUtc"], 1234567);
  EXPECT_EQ(served["integratedLufs"], -42.25);
  EXPECT_EQ(served["sourceFingerprint"], measured["sourceFingerprint"]);
  EXPECT_EQ(served["truePeakDbtp"], measured["truePeakDbtp"]);
  EXPECT_EQ(served["warnings"], measured["warnings"]);
}

// Size, times and tags in the stored row must match an independent probe and the file state. The
// loudness must match the reply.
TEST(AnalyzeTrack, StoredRowCarriesProbeFactsAndTags) {
  Harness h;
  const auto mp3 = testing::tagged_mp3(h.dir.path());
  const auto reply = h.call_value("analyze_track", {{"path", mp3.string()}});
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto row = stored_row(h.app().cache, mp3);
  ASSERT_TRUE(row);
  const auto probe = probe_source_file(mp3);
  ASSERT_TRUE(probe);
  EXPECT_EQ(row->source_path, mp3.string());
  EXPECT_EQ(row->normalized_path, mp3.string());
  EXPECT_EQ(row->mtime, static_cast<std::int64_t>(probe->modified_timestamp_utc));
  const auto state = media_io::read_file_state(mp3);
  ASSERT_TRUE(state);
  EXPECT_EQ(row->mtime_ns, state->modified_ns);
  EXPECT_EQ(row->ctime_ns, state->changed_ns);
  EXPECT_EQ(row->file_size, fs::file_size(mp3));
  EXPECT_EQ(row->container, "mp3");
  EXPECT_EQ(row->title, "Night Drive");
  EXPECT_EQ(row->bpm, 124);
  EXPECT_EQ(row->integrated_lufs, parse_reply(reply.body)["integratedLufs"].get<double>());
}

// A same-size rewrite is measured again, within the same second, and even where it sets the
// modification time back to the nanosecond: the change time moved, which no program can set.
TEST(AnalyzeTrack, SameSizeRewriteIsMeasuredAgainWhateverTimeItRestores) {
  // First the time is pinned to a known second and nanosecond, and the state seen before the
  // analysis is recorded.
  Harness h;
  const auto wav = testing::tone_wav(h.dir / "a.wav");
  set_mtime(wav, 1700000000, 100);
  const auto analysed = media_io::read_file_state(wav);
  ASSERT_TRUE(analysed);
  const auto first = parse_reply(h.call_value("analyze_track", {{"path", wav.string()}}).body);
  rewrite_louder(wav);
  // 900000000 is a new time within the same second, and 100 restores the analysed time exactly.
  // Both must lead to a new measurement.
  for (const long nanoseconds : {900000000L, 100L}) {
    SCOPED_TRACE(nanoseconds);
    // The file system's clock may not have moved since the look before the analysis: the time
    // is set again until the change time tells the rewrite.
    set_mtime(wav, 1700000000, nanoseconds);
    // The loop gives up after 100000 tries, and the assertion that follows then fails the test
    // instead of letting it hang.
    for (int tries = 0;
         tries < 100000 && media_io::read_file_state(wav)->changed_ns == analysed->changed_ns;
         ++tries) {
      set_mtime(wav, 1700000000, nanoseconds);
    }
    ASSERT_NE(media_io::read_file_state(wav)->changed_ns, analysed->changed_ns);
    const auto again = parse_reply(h.call_value("analyze_track", {{"path", wav.string()}}).body);
    EXPECT_NE(again["sourceFingerprint"], first["sourceFingerprint"]);
    // The rewrite is louder, so an integrated loudness more than 5 LU higher shows the file was
    // decoded again and not served from the row.
    EXPECT_GT(again["integratedLufs"].get<double>(), first["integratedLufs"].get<double>() + 5.0);
  }
}

// A touch (the same bytes at a new time: a copy to another drive, a restored backup) is no new
// content: the analysis is served from the row whose fingerprint the file still has, and stored
// under the new time; new content of the same size is measured again.
TEST(AnalyzeTrack, ATouchedFileIsServedByItsFingerprintAndAChangedOneMeasured) {
  // `decoded` counts the calls to the analyse step. Moving the time an hour on must not add a
  // call. Rewriting the content must add one.
  Harness h;
  const auto wav = testing::tone_wav(h.dir / "a.wav");
  set_mtime(wav, 1700000000);
  int decoded = 0;
  AnalysisSteps steps;
  steps.analyze = [&decoded](const fs::path& path, const std::atomic<bool>* cancel) {
    ++decoded;
    return analyze_with_engine(path, cancel);
  };
  const auto analyse = [&] {
    return run_analysis_job(wav.string(), CancelFlag(), h.app().cache, steps);
  };
  const auto first = analyse();
  ASSERT_TRUE(first);
  set_mtime(wav, 1700003600);
  const auto touched = analyse();
  ASSERT_TRUE(touched);
  EXPECT_EQ(decoded, 1);
  EXPECT_EQ(touched->source_fingerprint, first->source_fingerprint);
  // After the touch, a row must exist under the key built from the new file state, which shows the
  // served result was stored again.
  const auto keyed = h.app().cache.get_cached_analysis(
      analysis_key(wav.string(), *media_io::read_file_state(wav)));
  ASSERT_TRUE(keyed);
  EXPECT_TRUE(keyed->has_value());
  rewrite_louder(wav);
  set_mtime(wav, 1700007200);
  const auto changed = analyse();
  ASSERT_TRUE(changed);
  EXPECT_EQ(decoded, 2);
  EXPECT_NE(changed->source_fingerprint, first->source_fingerprint);
}

// The rewrite keeps the time at 0.5 s after 1970, so only the content changed. The second reply
// must carry a new fingerprint, and the path's single row must then hold that fingerprint.
TEST(AnalyzeTrack, FileDatedAtTheEpochIsAnalysedOnEveryCall) {
  Harness h;
  const auto wav = testing::tone_wav(h.dir / "a.wav");
  set_mtime(wav, 0, 500000000);
  const auto first = parse_reply(h.call_value("analyze_track", {{"path", wav.string()}}).body);
  auto row = stored_row(h.app().cache, wav);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->mtime, 0);
  rewrite_louder(wav);
  set_mtime(wav, 0, 500000000);
  const auto second = parse_reply(h.call_value("analyze_track", {{"path", wav.string()}}).body);
  EXPECT_NE(second["sourceFingerprint"], first["sourceFingerprint"]);
  row = stored_row(h.app().cache, wav);  // the one row of the path was replaced
  ASSERT_TRUE(row);
  EXPECT_EQ(row->fingerprint, second["sourceFingerprint"]);
}

// Each case must be refused by kind, and the reply is "I/O error: " followed by the kind and then
// the path. /dev/zero could not be read to an end, so this refusal must come before any read.
TEST(AnalyzeTrack, FifoDeviceAndFolderAreRefusedWithoutOpening) {
  Harness h;
  const auto fifo = testing::make_fifo(h.dir / "pipe.wav");
  // path | what the reply says it is
  const std::vector<std::pair<std::string, std::string>> cases{
      {fifo.string(), "Not a regular file: "},
      {"/dev/zero", "Not a regular file: "},
      {h.dir.path().string(), "Is a folder, not a file: "},
  };
  for (const auto& [path, kind] : cases) {
    const auto reply = h.call_value("analyze_track", {{"path", path}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "I/O error: " + kind + path);
  }
}

// The cancel flag stays raised across calls and refuses even a file with a stored row, until
// reset_cancel_analysis_flag clears it.
TEST(AnalyzeTrack, RaisedFlagRefusesEvenCachedFilesUntilReset) {
  Harness h;
  const auto wav = testing::tone_wav(h.dir / "a.wav");
  ASSERT_TRUE(h.call_value("analyze_track", {{"path", wav.string()}}).ok);
  EXPECT_EQ(h.call("cancel_analysis").body, "null");
  auto reply = h.call_value("analyze_track", {{"path", wav.string()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Analysis cancelled");
  EXPECT_EQ(h.call("reset_cancel_analysis_flag").body, "null");
  reply = h.call_value("analyze_track", {{"path", wav.string()}});
  EXPECT_TRUE(reply.ok) << reply.body;

  // A job that took a raised flag refuses before looking anything up.
  CancelFlag raised;
  raised.raise();
  EXPECT_EQ(run_analysis_job(wav.string(), raised, h.app().cache).error(),
            Failure("Analysis cancelled", ErrorKind::CancelledByUser));
}

// With the flag's lock poisoned, the command replies with the poisoned-lock text before it looks
// at the path.
TEST(AnalyzeTrack, PoisonedFlagLockIsReported) {
  Harness h;
  testing::poison(h.app().analysis_cancel);
  const auto reply = h.call_value("analyze_track", {{"path", "/nowhere.wav"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "poisoned lock: another task failed inside");
}

// The flag is raised inside the analyse step, so the job's own check has already passed. The error
// is the decoder's "Operation cancelled", not "Analysis cancelled", and no row is written.
TEST(AnalyzeTrack, CancelDuringDecodeGivesTheAnalyserTextAndStoresNothing) {
  Harness h;
  const auto wav = testing::tone_wav(h.dir / "a.wav");
  CancelFlag flag;
  AnalysisSteps steps;
  steps.analyze = [&flag](const fs::path& path, const std::atomic<bool>* cancel) {
    flag.raise();  // raised once the job has begun, seen by the decoder
    return analyze_with_engine(path, cancel);
  };
  const auto result = run_analysis_job(wav.string(), flag, h.app().cache, steps);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Failure("Operation cancelled", ErrorKind::CancelledByUser));
  EXPECT_FALSE(stored_row(h.app().cache, wav));
}

// A probe that fails, or content that changes between the analysis and the probe, must still give
// the analysis result with a 64-character fingerprint, while no row is stored.
TEST(AnalyzeTrack, ResultIsRepliedButNotStoredWhenTheRowWouldBeWrong) {
  Harness h;
  const auto wav = testing::tone_wav(h.dir / "a.wav");
  struct Case {
    const char* what;
    std::function<media_io::Result<audio_core::SourceFile>(const fs::path&)> probe;
  };
  // what happens between the analysis and the probe, the probe step
  const std::vector<Case> cases{
      {"the file is gone",
       [](const fs::path& path) {
         return tl::make_unexpected(media_io::MediaIoError::io_message(path.string() + " gone"));
       }},
      {"the content changed",
       [&wav](const fs::path& path) {
         rewrite_louder(wav);
         return probe_source_file(path);
       }},
  };
  for (const auto& c : cases) {
    // The tone is written again at the start of each case, because the second case rewrites the
    // file.
    testing::tone_wav(wav);
    AnalysisSteps steps;
    steps.probe = c.probe;
    const auto result = run_analysis_job(wav.string(), CancelFlag(), h.app().cache, steps);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->source_fingerprint.size(), 64u) << c.what;
    EXPECT_FALSE(stored_row(h.app().cache, wav)) << c.what;
  }
}

// With the cache lock poisoned the reply still succeeds. A second database connection shows that
// no row reached the file.
TEST(AnalyzeTrack, PoisonedCacheStillReplies) {
  Harness h;
  const auto wav = testing::tone_wav(h.dir / "a.wav");
  cache::testing::poison_lock(h.app().cache);
  const auto reply = h.call_value("analyze_track", {{"path", wav.string()}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(parse_reply(reply.body)["sourceFingerprint"].get<std::string>().size(), 64u);
  auto fresh = cache::open_cache_database(h.dir / "library.db");  // a second connection
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(stored_row(*fresh, wav));
}

// The analyser's reply keeps the true peak absent. The row stores -70.0 for it, and a later reply
// served from the row shows that value.
TEST(AnalyzeTrack, AbsentFigureIsStoredAndServedAsMinus70) {
  Harness h;
  const auto wav = testing::tone_wav(h.dir / "a.wav");
  AnalysisSteps steps;
  steps.analyze = [](const fs::path& path, const std::atomic<bool>* cancel) {
    auto result = analyze_with_engine(path, cancel);
    if (result) result->true_peak_dbtp.reset();
    return result;
  };
  const auto first = run_analysis_job(wav.string(), CancelFlag(), h.app().cache, steps);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->true_peak_dbtp);  // the reply is the analyser's own
  const auto served = parse_reply(h.call_value("analyze_track", {{"path", wav.string()}}).body);
  EXPECT_EQ(served["truePeakDbtp"], -70.0);
}

TEST(AnalysisRow, BpmIsRoundedHalfAwayAndLimited) {
  struct Case {
    std::optional<double> bpm;
    std::optional<std::uint16_t> stored;
  };
  // tag value, column value
  const std::vector<Case> cases{
      {127.5, 128},
      {127.4, 127},
      {-3.0, 0},
      {-0.4, 0},
      {70000.0, 65535},
      {65535.4, 65535},
      {std::nullopt, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 65535},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bpm_column(c.bpm), c.stored) << (c.bpm ? std::to_string(*c.bpm) : "none");
  }
}

// build_analysis_row takes the file state's nanosecond times and size, the probe's format facts
// and tags, and the result's fingerprint and figures. The whole seconds, 1700000000, agree with
// both the probe and the state.
TEST(AnalysisRow, ColumnsComeFromTheFileTheProbeAndTheResult) {
  media_io::FileState state;
  state.size_bytes = 1234;
  state.modified_ns = 1700000000'750000000;
  state.changed_ns = 1700000005'000000001;
  audio_core::SourceFile probe;
  probe.path = "/shown/a.flac";
  probe.file_size_bytes = 1234;
  probe.modified_timestamp_utc = 1700000000;
  probe.fingerprint = "probe-fp";
  probe.container = "flac";
  probe.codec = "flac";
  probe.duration_seconds = 2.5;
  probe.sample_rate = 44100;
  probe.channels = 2;
  probe.bit_depth = 24;
  probe.bitrate_bps = (std::uint64_t{1} << 32) + 5;
  probe.metadata_summary.title = "T";
  probe.metadata_summary.artist = "A";
  probe.metadata_summary.album = "L";
  probe.metadata_summary.key = "8A";
  probe.metadata_summary.bpm = 127.5;
  probe.metadata_summary.total_tracks = 12;
  probe.metadata_summary.has_cover_art = true;
  audio_core::AnalysisResult result;
  result.source_fingerprint = "result-fp";
  result.integrated_lufs = -9.5;
  result.short_term_max_lufs = -7.0;
  result.representative_dj_lufs = -8.25;
  result.sample_peak_dbfs = -1.5;
  result.is_silent_or_insufficient = true;
  result.warnings = {"INTER_SAMPLE_PEAKS_DETECTED"};

  cache::CachedAnalysis expected;
  expected.source_path = R"(\\?\C:\a.flac)";
  expected.normalized_path = R"(C:\a.flac)";
  expected.mtime = 1700000000;
  expected.mtime_ns = 1700000000'750000000;
  expected.ctime_ns = 1700000005'000000001;
  expected.file_size = 1234;
  // The fingerprint comes from the result, not from the probe's "probe-fp".
  expected.fingerprint = "result-fp";
  expected.container = "flac";
  expected.codec = "flac";
  expected.duration_seconds = 2.5;
  expected.sample_rate = 44100;
  expected.channels = 2;
  expected.bit_depth = 24;
  expected.bitrate_bps = 5;  // the low 32 bits
  expected.title = "T";
  expected.artist = "A";
  expected.album = "L";
  expected.bpm = 128;
  expected.initial_key = "8A";
  // The track total is stored as text.
  expected.total_tracks = "12";
  expected.has_cover_art = true;
  expected.integrated_lufs = -9.5;
  expected.short_term_max_lufs = -7.0;
  // The result sets neither the short-term percentile nor the true peak, and each is stored as
  // -70.0.
  expected.short_term_percentile_lufs = -70.0;
  expected.representative_dj_lufs = -8.25;
  expected.sample_peak_dbfs = -1.5;
  expected.true_peak_dbtp = -70.0;
  expected.is_silent_or_insufficient = true;
  expected.warnings = {"INTER_SAMPLE_PEAKS_DETECTED"};
  expected.analyzed_at_utc = 1700000100;
  EXPECT_EQ(build_analysis_row(R"(\\?\C:\a.flac)", state, probe, result, 1700000100), expected);
}

}  // namespace
}  // namespace corvantis::desktop
