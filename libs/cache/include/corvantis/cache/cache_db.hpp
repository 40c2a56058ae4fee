#pragma once

// The handle to "library.db": one connection behind one lock, shared by copying the
// handle. Every operation is synchronous, runs on the caller's thread and holds the
// lock for its whole course, so operations from several threads are serialised.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvantis/cache/analysis_cache.hpp"
#include "corvantis/cache/cache_error.hpp"
#include "corvantis/cache/converted_outputs.hpp"
#include "corvantis/cache/file_fingerprints.hpp"
#include "corvantis/cache/session_tracks.hpp"
#include "corvantis/cache/waveform_cache.hpp"

namespace corvantis::cache {

namespace detail {
struct CacheDbState;
}

class CacheDb {
 public:
  // Copies share the one connection; it closes when the last copy goes.
  CacheDb(const CacheDb&) = default;
  CacheDb& operator=(const CacheDb&) = default;
  CacheDb(CacheDb&&) noexcept = default;
  CacheDb& operator=(CacheDb&&) noexcept = default;
  ~CacheDb();

  // ---- analysis cache ----
  // The newest row for this display path, size and modification and change times.
  CacheResult<std::optional<CachedAnalysis>> get_cached_analysis(const AnalysisKey& key) const;
  // get_cached_analysis for each key, in one read of the database.
  CacheResult<std::vector<std::optional<CachedAnalysis>>> get_cached_analyses(
      const std::vector<AnalysisKey>& keys) const;
  // The newest row whose display path or stored path equals `path`.
  CacheResult<std::optional<CachedAnalysis>> get_cached_analysis_by_path(
      std::string_view path) const;
  // Stores the row, replacing any row with the same source path.
  CacheResult<void> put_cached_analysis(const CachedAnalysis& row) const;

  // ---- waveform cache ----
  CacheResult<std::optional<CachedWaveform>> get_cached_waveform(
      std::string_view fingerprint, std::uint32_t schema_version) const;
  CacheResult<void> put_cached_waveform(const CachedWaveform& row) const;

  // ---- saved library session ----
  // Every saved track, by sort order.
  CacheResult<std::vector<SessionTrackRow>> load_session_tracks() const;
  // Replaces the whole list in one write transaction, which waits for another connection's
  // write as long as the busy timeout allows; on failure the old list stays. Only the rows
  // that changed are written: a row that differs from the stored one only in its time stamp
  // keeps the stored stamp, which so tells when the track last changed.
  CacheResult<void> save_session_tracks(const std::vector<SessionTrackRow>& rows) const;
  CacheResult<void> clear_session_tracks() const;
  // Copies every saved row, as stored, into `kept_session_tracks` under the next copy number
  // and `kept_at_utc`; the saved rows stay. Earlier copies stay too.
  CacheResult<void> keep_session_tracks_copy(std::int64_t kept_at_utc) const;
  CacheResult<void> remove_session_track(std::string_view track_id) const;

  // ---- converted outputs ----
  // Stores the row, replacing any row with the same output path.
  CacheResult<void> record_converted_output(const ConvertedOutput& row) const;
  // The newest output made from `source_path` (stored path or display path) while the
  // source had `source_fingerprint`.
  CacheResult<std::optional<ConvertedOutput>> find_converted_output(
      std::string_view source_path, std::string_view source_fingerprint) const;
  // For each key, every output made from that source while it had that fingerprint, newest
  // first (of one time stamp, the row written last first), in one pass over the record
  // whatever the number of keys.
  CacheResult<std::vector<std::vector<ConvertedOutput>>> find_converted_outputs(
      const std::vector<ConvertedSourceKey>& keys) const;
  // Removes the row of `row`'s output path while it is still the one `row` describes (the same
  // source, fingerprints and time stamp): a row written for that path since stays.
  CacheResult<void> remove_converted_output(const ConvertedOutput& row) const;
  // The output path of every row, each once, in byte order.
  CacheResult<std::vector<std::string>> converted_output_paths() const;

  // ---- fingerprint store ----
  // The stored fingerprint of the file opened by `path` (compared byte for byte).
  CacheResult<std::optional<FileFingerprintRow>> get_file_fingerprint(std::string_view path) const;
  // Stores the rows in one transaction, each replacing any row of the same path; on
  // failure none is stored.
  CacheResult<void> put_file_fingerprints(const std::vector<FileFingerprintRow>& rows) const;

  // ---- probe store ----
  // The stored probe of the file opened by `path` (compared byte for byte).
  CacheResult<std::optional<FileProbeRow>> get_file_probe(std::string_view path) const;
  // get_file_probe for each path, in one read of the database.
  CacheResult<std::vector<std::optional<FileProbeRow>>> get_file_probes(
      const std::vector<std::string>& paths) const;
  // As put_file_fingerprints.
  CacheResult<void> put_file_probes(const std::vector<FileProbeRow>& rows) const;

  // ---- both stores ----
  // Every file that has a stored fingerprint or probe, each path and device once.
  CacheResult<std::vector<StoredFile>> stored_files() const;
  // Removes the stored fingerprints and probes of these paths, in one transaction.
  CacheResult<void> remove_stored_files(const std::vector<std::string>& paths) const;

 private:
  friend CacheResult<CacheDb> open_cache_database(const std::filesystem::path& file);
  friend struct detail::CacheDbState;
  explicit CacheDb(std::shared_ptr<detail::CacheDbState> state);
  std::shared_ptr<detail::CacheDbState> state_;
};

// Opens (creating when missing) the database file and its folder chain, switches the
// journal to write-ahead logging and creates the schema where it is missing.
CacheResult<CacheDb> open_cache_database(const std::filesystem::path& file);

}  // namespace corvantis::cache
