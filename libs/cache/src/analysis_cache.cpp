/*
 * Reads and writes rows of the analysis_cache table, with every query built from one shared column
 * list so that a SELECT's column positions and the INSERT's parameter numbers agree (column i is
 * parameter i + 1). Each public method takes the connection lock through detail::with_lock, gets a
 * statement from the connection, binds the key and, for lookups, hands it to read_one, which
 * converts the single row through RowReader. A write encodes the warning list as JSON before
 * taking the lock. analysis_result_from_cache turns a row back into an AnalysisResult without
 * touching the database.
 */
#include "corvantis/cache/analysis_cache.hpp"

#include <nlohmann/json.hpp>

#include "cache_db_state.hpp"
#include "corvantis/audio_core/version.hpp"

namespace corvantis::cache {

namespace {

// The order here fixes both the zero-based indices read_one reads and the one-based parameters
// put_cached_analysis binds: for example warnings is column 29 and parameter ?30. A column added
// here must also be added, at the same position, to the read and to the bind chain.
#define CORVANTIS_ANALYSIS_COLUMNS                                                             \
  "source_path, normalized_path, mtime, file_size, fingerprint, container, codec, "            \
  "duration_seconds, sample_rate, channels, bit_depth, bitrate_bps, title, artist, album, "    \
  "bpm, initial_key, label, isrc, catalog_number, total_tracks, has_cover_art, "               \
  "integrated_lufs, short_term_max_lufs, short_term_percentile_lufs, representative_dj_lufs, " \
  "sample_peak_dbfs, true_peak_dbtp, is_silent_or_insufficient, warnings, analyzed_at_utc, "   \
  "short_term_percentile_unfloored_lufs, mtime_ns, ctime_ns"

// All four key parts must match. Rows stored before mtime_ns and ctime_ns were kept hold NULL
// there, and NULL = ?3 is never true, so no key finds them. Of several matches the newest analysis
// wins.
constexpr const char* kSelectByKey =
    "SELECT " CORVANTIS_ANALYSIS_COLUMNS
    " FROM analysis_cache WHERE normalized_path = ?1 AND file_size = ?2 AND mtime_ns = ?3"
    " AND ctime_ns = ?4 ORDER BY analyzed_at_utc DESC LIMIT 1";

// ?1 appears twice, so the one bound text is compared with both the display path and the stored
// path.
constexpr const char* kSelectByPath =
    "SELECT " CORVANTIS_ANALYSIS_COLUMNS
    " FROM analysis_cache WHERE normalized_path = ?1 OR source_path = ?1"
    " ORDER BY analyzed_at_utc DESC LIMIT 1";

// source_path is the primary key, so OR REPLACE deletes any row with the same source path before
// inserting this one.
constexpr const char* kInsert =
    "INSERT OR REPLACE INTO analysis_cache ( " CORVANTIS_ANALYSIS_COLUMNS
    " ) VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18,"
    " ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34 )";

#undef CORVANTIS_ANALYSIS_COLUMNS

// A stored warning list that is not a JSON array of strings reads as no warnings.
std::vector<std::string> decode_warnings(const std::string& text) {
  // With exceptions off, malformed JSON yields a discarded value instead of throwing; that value
  // is not an array, so it reads as no warnings.
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> warnings;
  if (!value.is_array()) return warnings;
  for (const auto& element : value) {
    // One non-string element drops the whole list, not only that element: ["a", 1] reads as no
    // warnings.
    if (!element.is_string()) return {};
    warnings.push_back(element.get<std::string>());
  }
  return warnings;
}

// Steps once. No row gives an empty optional, not an error; only the first row is read, which the
// queries' LIMIT 1 makes the only one.
CacheResult<std::optional<CachedAnalysis>> read_one(detail::Statement& stmt) {
  auto has_row = stmt.step();
  if (!has_row) return tl::make_unexpected(std::move(has_row.error()));
  if (!*has_row) return std::optional<CachedAnalysis>{};

  CachedAnalysis row;
  detail::RowReader r(stmt.get());
  std::string warnings;
  // Each read goes by column index, so the call order does not change the values. Once one read
  // fails, RowReader skips every later read, so the error returned is the first failure in this
  // call order.
  r.read(29, warnings);
  // Decoded only if the text was read; after a failed read the error is returned below and the
  // list is never used.
  if (r.ok()) row.warnings = decode_warnings(warnings);
  r.read(21, row.has_cover_art);
  r.read(28, row.is_silent_or_insufficient);
  // file_size is stored as its signed 64-bit bit pattern; this read reverses that cast, so sizes
  // above INT64_MAX come back unchanged.
  r.read_u64_bits(3, row.file_size);
  r.read(0, row.source_path);
  r.read(1, row.normalized_path);
  r.read(2, row.mtime);
  r.read(4, row.fingerprint);
  r.read(5, row.container);
  r.read(6, row.codec);
  r.read(7, row.duration_seconds);
  r.read(8, row.sample_rate);
  r.read(9, row.channels);
  r.read(10, row.bit_depth);
  r.read(11, row.bitrate_bps);
  r.read(12, row.title);
  r.read(13, row.artist);
  r.read(14, row.album);
  r.read(15, row.bpm);
  r.read(16, row.initial_key);
  r.read(17, row.label);
  r.read(18, row.isrc);
  r.read(19, row.catalog_number);
  r.read(20, row.total_tracks);
  r.read(22, row.integrated_lufs);
  r.read(23, row.short_term_max_lufs);
  r.read(24, row.short_term_percentile_lufs);
  r.read(25, row.representative_dj_lufs);
  r.read(26, row.sample_peak_dbfs);
  r.read(27, row.true_peak_dbtp);
  r.read(30, row.analyzed_at_utc);
  r.read(31, row.short_term_percentile_unfloored_lufs);
  // read_signed accepts negative times (before 1970) and reads NULL as none; the plain optional
  // 64-bit read would reject negatives as out of range.
  r.read_signed(32, row.mtime_ns);
  r.read_signed(33, row.ctime_ns);
  if (!r.ok()) return tl::make_unexpected(*r.error());
  return std::optional<CachedAnalysis>{std::move(row)};
}

CacheResult<std::optional<CachedAnalysis>> select_by_key(detail::Connection& connection,
                                                         const AnalysisKey& key) {
  // A cached statement is kept for reuse after this call; the lookup by path below prepares a
  // one-shot statement instead.
  auto stmt = connection.cached(kSelectByKey);
  if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
  // The size is bound as its signed bit pattern, which read_u64_bits undoes.
  stmt->text(1, key.normalized_path)
      .i64(2, static_cast<std::int64_t>(key.file_size))
      .i64(3, key.mtime_ns)
      .i64(4, key.ctime_ns);
  return read_one(*stmt);
}

}  // namespace

CacheResult<std::optional<CachedAnalysis>> CacheDb::get_cached_analysis(
    const AnalysisKey& key) const {
  return detail::with_lock(
      *this, [&](detail::Connection& connection) { return select_by_key(connection, key); });
}

CacheResult<std::vector<std::optional<CachedAnalysis>>> CacheDb::get_cached_analyses(
    const std::vector<AnalysisKey>& keys) const {
  return detail::lookup_each(*this, keys,
                             [](detail::Connection& connection, const AnalysisKey& key) {
                               return select_by_key(connection, key);
                             });
}

CacheResult<std::optional<CachedAnalysis>> CacheDb::get_cached_analysis_by_path(
    std::string_view path) const {
  return detail::with_lock(
      *this, [&](detail::Connection& connection) -> CacheResult<std::optional<CachedAnalysis>> {
        auto stmt = connection.prepare(kSelectByPath);
        if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
        stmt->text(1, path);
        return read_one(*stmt);
      });
}

// Fails with a Serialization error before the database is touched, so a row that cannot be encoded
// leaves the table unchanged.
CacheResult<void> CacheDb::put_cached_analysis(const CachedAnalysis& row) const {
  // Encoded before the lock is taken; a list holding bytes that are not UTF-8 cannot
  // be written as JSON.
  std::string warnings;
  try {
    warnings = nlohmann::json(row.warnings).dump();
  } catch (const std::exception& e) {
    return tl::make_unexpected(CacheError::serialization(e.what()));
  }
  return detail::with_lock(*this, [&](detail::Connection& connection) -> CacheResult<void> {
    auto stmt = connection.cached(kInsert);
    if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
    // Each parameter number is the column's index in the shared list plus one. sample_rate and
    // channels widen to 64 bits without loss, and each optional_ binder writes NULL for none.
    stmt->text(1, row.source_path)
        .text(2, row.normalized_path)
        .i64(3, row.mtime)
        .i64(4, static_cast<std::int64_t>(row.file_size))
        .text(5, row.fingerprint)
        .text(6, row.container)
        .text(7, row.codec)
        .f64(8, row.duration_seconds)
        .i64(9, row.sample_rate)
        .i64(10, row.channels)
        .optional_unsigned(11, row.bit_depth)
        .optional_unsigned(12, row.bitrate_bps)
        .optional_text(13, row.title)
        .optional_text(14, row.artist)
        .optional_text(15, row.album)
        .optional_unsigned(16, row.bpm)
        .optional_text(17, row.initial_key)
        .optional_text(18, row.label)
        .optional_text(19, row.isrc)
        .optional_text(20, row.catalog_number)
        .optional_text(21, row.total_tracks)
        .boolean(22, row.has_cover_art)
        .f64(23, row.integrated_lufs)
        .f64(24, row.short_term_max_lufs)
        .f64(25, row.short_term_percentile_lufs)
        .f64(26, row.representative_dj_lufs)
        .f64(27, row.sample_peak_dbfs)
        .f64(28, row.true_peak_dbtp)
        .boolean(29, row.is_silent_or_insufficient)
        .text(30, warnings)
        .i64(31, row.analyzed_at_utc)
        .optional_f64(32, row.short_term_percentile_unfloored_lufs)
        .optional_i64(33, row.mtime_ns)
        .optional_i64(34, row.ctime_ns);
    // An INSERT yields no row, so run returns after its single step, with any constraint or I/O
    // failure as a Database error.
    return stmt->run();
  });
}

// The schema version, algorithm id and analyzer version come from the running build, since a row
// stores none of them. A timestamp of zero or below becomes 0: analyzed_at_utc = -5 gives 0, 1700
// gives 1700.
audio_core::AnalysisResult analysis_result_from_cache(const CachedAnalysis& row) {
  audio_core::AnalysisResult result;
  result.schema_version = audio_core::kAnalysisSchemaVersion;
  result.algorithm_id = audio_core::kAnalysisAlgorithmId;
  result.source_fingerprint = row.fingerprint;
  result.analyzed_timestamp_utc =
      row.analyzed_at_utc > 0 ? static_cast<std::uint64_t>(row.analyzed_at_utc) : 0;
  result.integrated_lufs = row.integrated_lufs;
  result.short_term_max_lufs = row.short_term_max_lufs;
  result.short_term_percentile_lufs = row.short_term_percentile_lufs;
  result.representative_dj_lufs = row.representative_dj_lufs;
  result.sample_peak_dbfs = row.sample_peak_dbfs;
  result.true_peak_dbtp = row.true_peak_dbtp;
  result.is_silent_or_insufficient = row.is_silent_or_insufficient;
  result.warnings = row.warnings;
  result.analyzer_version = std::string(audio_core::kVersion);
  result.short_term_percentile_unfloored_lufs = row.short_term_percentile_unfloored_lufs;
  return result;
}

}  // namespace corvantis::cache
