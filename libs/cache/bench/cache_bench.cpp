// The cost of an analysis-cache hit and of saving a 10,000-track session, each against
// the same statements run through the sqlite3 shell in the same run. The shell figures
// have the cost of starting the shell on an empty script taken off. And the outputs of a
// restored library found in one read of the record, against one lookup of the newest output
// per track.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "corvantis/cache/cache_db.hpp"

namespace corvantis::cache {
namespace {

namespace fs = std::filesystem;
// This many session rows are saved on each iteration of the save benchmarks.
constexpr int kSessionTracks = 10'000;
// The shell script repeats the same SELECT this many times, and the measured time is divided by
// this count to give the cost of one lookup.
constexpr int kShellLookups = 2'000;

// mkdtemp replaces the trailing XXXXXX with a unique name and creates the directory. If it fails,
// path_ stays empty and the destructor removes nothing.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "corvantis-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a removal failure from throwing inside a destructor.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Row i has its own path, mtime and size. For example, i = 500 gives mtime 1700000500, mtime_ns
// 1700000500000000000 and file_size 30000500, which are the key fields the cache lookup matches
// on.
CachedAnalysis analysis_row(int i) {
  CachedAnalysis row;
  row.source_path = "/music/library/track_" + std::to_string(i) + ".flac";
  row.normalized_path = row.source_path;
  row.mtime = 1700000000 + i;
  row.mtime_ns = row.mtime * 1'000'000'000;
  row.ctime_ns = row.mtime_ns;
  row.file_size = 30'000'000u + static_cast<std::uint64_t>(i);
  row.fingerprint = std::string(64, 'f');
  row.container = "flac";
  row.codec = "flac";
  row.duration_seconds = 300.5;
  row.sample_rate = 44100;
  row.channels = 2;
  row.bit_depth = 16;
  row.title = "Title " + std::to_string(i);
  row.artist = "Artist";
  row.integrated_lufs = -9.5;
  row.short_term_max_lufs = -6.0;
  row.short_term_percentile_lufs = -8.0;
  row.representative_dj_lufs = -8.0;
  row.sample_peak_dbfs = -0.2;
  row.true_peak_dbtp = 0.1;
  row.warnings = {"INTER_SAMPLE_PEAKS_DETECTED"};
  row.analyzed_at_utc = 1700001000;
  return row;
}

// Each row gets a unique track id and path, with sort_order equal to its index. All rows share one
// plan.
std::vector<SessionTrackRow> session_rows() {
  std::vector<SessionTrackRow> rows;
  rows.reserve(kSessionTracks);
  for (int i = 0; i < kSessionTracks; ++i) {
    SessionTrackRow row;
    row.track_id = "track-" + std::to_string(i);
    row.source_path = "/music/library/track_" + std::to_string(i) + ".flac";
    row.stage = "Ready";
    row.selected = true;
    row.sort_order = i;
    row.plan_json = R"({"targetLufs":-14.0,"ceilingDbtp":-1.0,"mode":"MatchTarget"})";
    row.plan_revision = 1;
    row.updated_at_utc = 1700002000;
    rows.push_back(std::move(row));
  }
  return rows;
}

// A zero exit status from the version query is taken to mean the shell is installed; its output is
// discarded.
bool shell_available() {
  return std::system("sqlite3 -version > /dev/null 2>&1") == 0;
}

// Seconds the shell takes for `script` on `db`, less its start on an empty script.
double shell_seconds(const fs::path& db, const fs::path& script, const fs::path& empty) {
  // Times one whole shell run, including process start, on the steady clock. Any nonzero exit
  // status gives -1.
  const auto run = [&](const fs::path& input) {
    const std::string command =
        "sqlite3 '" + db.string() + "' < '" + input.string() + "' > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto stop = std::chrono::steady_clock::now();
    if (status != 0) return -1.0;
    return std::chrono::duration<double>(stop - start).count();
  };
  const double full = run(script);
  const double base = run(empty);
  if (full < 0 || base < 0) return -1.0;
  // Subtracting the cost of an empty run leaves the statements' own cost. For example, 0.80 s
  // minus 0.05 s gives 0.75 s; a baseline slower than the full run is clamped to 0.
  return full > base ? full - base : 0.0;
}

std::string quoted(const std::string& text) {
  // The text is not escaped; the values passed here contain no single quote.
  return "'" + text + "'";
}

void BM_AnalysisCacheHit(benchmark::State& state) {
  ScratchDir dir;
  auto db = open_cache_database(dir.path() / "library.db");
  if (!db) return state.SkipWithError(db.error().to_string().c_str());
  // 1000 rows are stored and their put results are ignored. Row 500 is looked up using the same
  // four key fields it was stored with.
  for (int i = 0; i < 1000; ++i) (void)db->put_cached_analysis(analysis_row(i));
  const auto wanted = analysis_row(500);
  for (auto _ : state) {
    auto hit = db->get_cached_analysis(
        {wanted.normalized_path, wanted.file_size, *wanted.mtime_ns, *wanted.ctime_ns});
    // DoNotOptimize keeps the lookup from being removed as unused.
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_AnalysisCacheHit);

void BM_ShellAnalysisCacheHit(benchmark::State& state) {
  if (!shell_available()) return state.SkipWithError("sqlite3 shell not installed");
  ScratchDir dir;
  const auto file = dir.path() / "library.db";
  {
    // The store creates the file and its schema, and it is closed at the end of this block, before
    // any shell run opens the file.
    auto db = open_cache_database(file);
    if (!db) return state.SkipWithError(db.error().to_string().c_str());
    for (int i = 0; i < 1000; ++i) (void)db->put_cached_analysis(analysis_row(i));
  }
  const auto wanted = analysis_row(500);
  const std::string select =
      "SELECT source_path, normalized_path, mtime, file_size, fingerprint, container, codec, "
      "duration_seconds, sample_rate, channels, bit_depth, bitrate_bps, title, artist, album, "
      "bpm, initial_key, label, isrc, catalog_number, total_tracks, has_cover_art, "
      "integrated_lufs, short_term_max_lufs, short_term_percentile_lufs, "
      "representative_dj_lufs, sample_peak_dbfs, true_peak_dbtp, is_silent_or_insufficient, "
      "warnings, analyzed_at_utc FROM analysis_cache WHERE normalized_path = " +
      quoted(wanted.normalized_path) + " AND mtime = " + std::to_string(wanted.mtime) +
      " AND file_size = " + std::to_string(wanted.file_size) +
      " ORDER BY analyzed_at_utc DESC LIMIT 1;\n";
  const auto script = dir.path() / "lookups.sql";
  const auto empty = dir.path() / "empty.sql";
  {
    std::ofstream out(script);
    for (int i = 0; i < kShellLookups; ++i) out << select;
    // A temporary ofstream creates the empty baseline script and closes it at once.
    std::ofstream{empty};
  }
  for (auto _ : state) {
    const double seconds = shell_seconds(file, script, empty);
    if (seconds < 0) return state.SkipWithError("sqlite3 shell failed");
    // Each run is divided by kShellLookups, so the reported figure is the time per lookup,
    // comparable to BM_AnalysisCacheHit.
    state.SetIterationTime(seconds / kShellLookups);
  }
}
// Manual time reports the SetIterationTime figure. The count is fixed at 5 because each iteration
// starts the shell twice.
BENCHMARK(BM_ShellAnalysisCacheHit)->UseManualTime()->Iterations(5);

void BM_SaveSession10k(benchmark::State& state) {
  ScratchDir dir;
  auto db = open_cache_database(dir.path() / "library.db");
  if (!db) return state.SkipWithError(db.error().to_string().c_str());
  const auto rows = session_rows();
  for (auto _ : state) {
    // Each save replaces the previous iteration's rows, so every iteration writes all 10,000 rows
    // again.
    auto saved = db->save_session_tracks(rows);
    if (!saved) return state.SkipWithError(saved.error().to_string().c_str());
  }
}
BENCHMARK(BM_SaveSession10k)->Unit(benchmark::kMillisecond);

void BM_ShellSaveSession10k(benchmark::State& state) {
  if (!shell_available()) return state.SkipWithError("sqlite3 shell not installed");
  ScratchDir dir;
  const auto file = dir.path() / "library.db";
  {
    // Opening the store creates the active_session_tracks table. The block then closes the store
    // so that only the shell touches the file while timing.
    auto db = open_cache_database(file);
    if (!db) return state.SkipWithError(db.error().to_string().c_str());
  }
  const auto script = dir.path() / "save.sql";
  const auto empty = dir.path() / "empty.sql";
  {
    // The settings the store's own connection runs with.
    std::ofstream out(script);
    out << "PRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\n"
        << "BEGIN DEFERRED;\nDELETE FROM active_session_tracks;\n";
    for (const auto& row : session_rows()) {
      out << "INSERT INTO active_session_tracks ( track_id, source_path, stage, selected, "
             "sort_order, plan_json, plan_revision, error_message, completed_output_path, "
             "updated_at_utc ) VALUES ( "
          << quoted(row.track_id) << ", " << quoted(row.source_path) << ", " << quoted(row.stage)
          << ", 1, " << row.sort_order << ", " << quoted(*row.plan_json) << ", "
          << row.plan_revision << ", NULL, NULL, " << row.updated_at_utc << " );\n";
    }
    out << "COMMIT;\n";
    std::ofstream empty_out(empty);
    empty_out << "PRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\n";
  }
  for (auto _ : state) {
    const double seconds = shell_seconds(file, script, empty);
    if (seconds < 0) return state.SkipWithError("sqlite3 shell failed");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_ShellSaveSession10k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A record of three outputs per source (three folders, three targets) for `sources` sources.
void fill_outputs(const CacheDb& db, int sources) {
  for (int i = 0; i < sources; ++i) {
    for (int folder = 0; folder < 3; ++folder) {
      ConvertedOutput row;
      row.source_path = row.normalized_source_path =
          "/music/library/track_" + std::to_string(i) + ".flac";
      row.output_path = row.normalized_output_path =
          "/music/out" + std::to_string(folder) + "/track_" + std::to_string(i) + ".flac";
      // The source fingerprint is i in decimal followed by 60 'f' characters; output_keys builds
      // the same value so that its keys match these rows.
      row.source_fingerprint = std::to_string(i) + std::string(60, 'f');
      row.output_fingerprint = std::string(64, 'e');
      row.target_lufs = -8.0 - folder;
      row.ceiling_dbtp = -1.0;
      row.mode = "MatchTarget";
      row.created_at_utc = 1700000000 + folder;
      (void)db.record_converted_output(row);
    }
  }
}

// The keys cover sources 0 to sources-1, so restoring fewer tracks than the record holds looks up
// only a leading part of it.
std::vector<ConvertedSourceKey> output_keys(int sources) {
  std::vector<ConvertedSourceKey> keys;
  for (int i = 0; i < sources; ++i) {
    keys.push_back({"/music/library/track_" + std::to_string(i) + ".flac",
                    std::to_string(i) + std::string(60, 'f')});
  }
  return keys;
}

// Times `lookup(db, keys)` with the benchmark's arguments: the tracks restored, the sources in
// the record.
template <typename Lookup>
void time_output_lookups(benchmark::State& state, Lookup lookup) {
  ScratchDir dir;
  auto db = open_cache_database(dir.path() / "library.db");
  if (!db) return state.SkipWithError(db.error().to_string().c_str());
  // range(1) sets the number of sources in the record and range(0) sets the number of tracks
  // restored. Filling and key building happen before the timed loop.
  fill_outputs(*db, static_cast<int>(state.range(1)));
  const auto keys = output_keys(static_cast<int>(state.range(0)));
  for (auto _ : state) lookup(*db, keys);
}

void BM_OutputsOneLookupPerTrack(benchmark::State& state) {
  time_output_lookups(state, [](const CacheDb& db, const std::vector<ConvertedSourceKey>& keys) {
    for (const auto& key : keys) {
      // One store query is made per restored track.
      auto found = db.find_converted_output(key.source_path, key.source_fingerprint);
      benchmark::DoNotOptimize(found);
    }
  });
}
// 10 and 1000 restored tracks are each looked up against 3000 sources, which means 9000 output
// rows.
BENCHMARK(BM_OutputsOneLookupPerTrack)
    ->Args({10, 3000})
    ->Args({1000, 3000})
    ->Unit(benchmark::kMillisecond);

void BM_OutputsOneRead(benchmark::State& state) {
  time_output_lookups(state, [](const CacheDb& db, const std::vector<ConvertedSourceKey>& keys) {
    // All keys are passed in a single call.
    auto found = db.find_converted_outputs(keys);
    benchmark::DoNotOptimize(found);
  });
}
BENCHMARK(BM_OutputsOneRead)->Args({10, 3000})->Args({1000, 3000})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvantis::cache

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
