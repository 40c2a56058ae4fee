/*
 * Reads and writes one waveform_cache row, keyed by fingerprint and schema version, for CacheDb.
 * Each method runs inside detail::with_lock, takes a prepared statement from the connection's
 * statement cache by its SQL text, binds parameters by their 1-based numbers, and passes any
 * failure back as the unexpected side of a CacheResult.
 */
#include "corvantis/cache/waveform_cache.hpp"

#include "cache_db_state.hpp"

namespace corvantis::cache {

namespace {

// A row stored under another schema version is not matched, so a lookup with a new version reads
// as a miss.
constexpr const char* kSelect =
    "SELECT fingerprint, schema_version, sample_rate, channels, decoded_frames, frames_per_bin,"
    " bins_json, cached_at_utc FROM waveform_cache WHERE fingerprint = ?1 AND schema_version = ?2"
    " LIMIT 1";

// OR REPLACE makes a second put with the same fingerprint and schema version, the table's
// two-column primary key, overwrite the earlier row.
constexpr const char* kInsert =
    "INSERT OR REPLACE INTO waveform_cache ( fingerprint, schema_version, sample_rate, channels,"
    " decoded_frames, frames_per_bin, bins_json, cached_at_utc ) VALUES (?1, ?2, ?3, ?4, ?5, ?6,"
    " ?7, ?8)";

}  // namespace

CacheResult<std::optional<CachedWaveform>> CacheDb::get_cached_waveform(
    std::string_view fingerprint, std::uint32_t schema_version) const {
  return detail::with_lock(
      *this, [&](detail::Connection& connection) -> CacheResult<std::optional<CachedWaveform>> {
        auto stmt = connection.cached(kSelect);
        if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
        stmt->text(1, fingerprint).i64(2, schema_version);
        auto has_row = stmt->step();
        if (!has_row) return tl::make_unexpected(std::move(has_row.error()));
        // A step with no row is a miss, returned as an empty optional rather than an error.
        if (!*has_row) return std::optional<CachedWaveform>{};

        CachedWaveform row;
        // The reads' results are not checked one by one; the single r.ok() check after the last
        // read decides the outcome.
        detail::RowReader r(stmt->get());
        r.read_count(3, row.channels);
        r.read_count(4, row.decoded_frames);
        r.read_count(5, row.frames_per_bin);
        r.read(0, row.fingerprint);
        r.read(1, row.schema_version);
        r.read(2, row.sample_rate);
        r.read(6, row.bins_json);
        r.read(7, row.cached_at_utc);
        if (!r.ok()) return tl::make_unexpected(*r.error());
        return std::optional<CachedWaveform>{std::move(row)};
      });
}

CacheResult<void> CacheDb::put_cached_waveform(const CachedWaveform& row) const {
  return detail::with_lock(*this, [&](detail::Connection& connection) -> CacheResult<void> {
    auto stmt = connection.cached(kInsert);
    if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
    // The unsigned counts are cast to the signed 64-bit integers the i64 binder takes.
    stmt->text(1, row.fingerprint)
        .i64(2, row.schema_version)
        .i64(3, row.sample_rate)
        .i64(4, static_cast<std::int64_t>(row.channels))
        .i64(5, static_cast<std::int64_t>(row.decoded_frames))
        .i64(6, static_cast<std::int64_t>(row.frames_per_bin))
        .text(7, row.bins_json)
        .i64(8, row.cached_at_utc);
    return stmt->run();
  });
}

}  // namespace corvantis::cache
