#pragma once

// What probes of source files found, kept in "library.db" beside the identity and state of
// the file each was read from, as the fingerprint store keeps fingerprints. While these read
// the same, the stored record is what a new probe of the file would find, and the file is not
// opened again: a session of thousands of unchanged tracks comes back without reading them.
// A speed measure only: the record still describes the file in its present state on disk.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/stored_fingerprints.hpp"
#include "corvantis/media_io/error.hpp"

namespace corvantis::desktop {

class StoredProbes {
 public:
  using Probe =
      std::function<media_io::Result<audio_core::SourceFile>(const std::filesystem::path&)>;
  using Clock = StoredFingerprints::Clock;

  // `probe` defaults to probe_source_file with the fingerprints of the fingerprint store in
  // `cache`; `now_ns` to the system clock. Files are looked at through `looks`, which outlives
  // the store, or through looks of its own.
  explicit StoredProbes(cache::CacheDb cache, Probe probe = {}, Clock now_ns = {});
  StoredProbes(cache::CacheDb cache, const FileLooks& looks, Probe probe = {}, Clock now_ns = {});
  StoredProbes(const StoredProbes&) = delete;
  StoredProbes& operator=(const StoredProbes&) = delete;
  // Records what is still pending.
  ~StoredProbes();

  // The probe of the file at `path` as it is now: the stored record when the file's identity
  // and state read as stored and the record is of this version of the probe, else a new probe (kept
  // when the file held still while it was read and had settled before). A file behind a share
  // that does not answer fails at once (share_silent_error), unread. Safe to call from several
  // threads.
  media_io::Result<audio_core::SourceFile> probe(const std::filesystem::path& path);
  // The same, from `before`, a look at the file just made.
  media_io::Result<audio_core::SourceFile> probe(const std::filesystem::path& path,
                                                 const FileLook& before);

  // Reads the stored records of these paths in one go, for the probes of them that follow:
  // a list of thousands is then not looked up one file at a time. Call it before probing
  // from several threads.
  void preload(const std::vector<std::filesystem::path>& paths);

  // Writes the records and fingerprints found since the last call; a failure is dropped.
  void record();

 private:
  StoredProbes(cache::CacheDb cache, std::unique_ptr<const FileLooks> own_looks,
               const FileLooks* looks, Probe probe, Clock now_ns);
  std::optional<audio_core::SourceFile> stored(const std::filesystem::path& path,
                                               const media_io::FileState& state) const;
  void keep(const std::filesystem::path& path, const media_io::FileState& state,
            const audio_core::SourceFile& source);

  std::unique_ptr<const FileLooks> own_looks_;  // when none were given
  const FileLooks& looks_;
  cache::CacheDb cache_;
  StoredFingerprints fingerprints_;
  Probe probe_;
  Clock now_ns_;
  // The rows read by `preload`, by path (absent: no row); not written while probes run.
  std::unordered_map<std::string, std::optional<cache::FileProbeRow>> preloaded_;
  std::mutex pending_mutex_;
  std::vector<cache::FileProbeRow> pending_;  // guarded by `pending_mutex_`
};

}  // namespace corvantis::desktop
