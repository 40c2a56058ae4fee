#pragma once

// Fingerprints of source files kept in "library.db" beside the identity and state of the
// file they were computed from: device, inode, size, and the modification and status-change
// times in nanoseconds. While all of these read the same, the stored fingerprint is the
// file's: its content changes only by a write, which moves the status-change time, and no
// call sets that time back. Any difference, and the file is hashed again. A speed measure
// only: the fingerprint still describes the file in its present state on disk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/media_io/fingerprint.hpp"

namespace corvantis::desktop {

// A fingerprint is kept only for a file whose status last changed at least this long before
// it was read: within one tick of the file system's clock a second write could leave the
// status-change time as it was.
inline constexpr std::int64_t kSettledChangeNs = 2'000'000'000;

// True when stored rows of the file at `path` may be trusted and kept at all: its file system
// is local and keeps a true status-change time. Not on FAT, exFAT or a file system in user
// space, and not where other machines reach the file (NFS, SMB/CIFS and the like), whose
// state as read here may be stale: there the file is read every time.
bool keeps_stored_rows(const std::filesystem::path& path);

// True when what was read of the file at `path` from `read_at_ns` on may be kept for its
// `state`: its status had last changed at least kSettledChangeNs before, on a file system
// that keeps stored rows.
bool is_settled_state(const std::filesystem::path& path, const media_io::FileState& state,
                      std::int64_t read_at_ns);

// Nanoseconds since 1970-01-01 00:00:00 UTC by the system clock.
std::int64_t system_clock_ns();

class StoredFingerprints {
 public:
  using Hash = std::function<tl::expected<media_io::FileFingerprint, std::error_code>(
      const std::filesystem::path&)>;
  // Nanoseconds since 1970-01-01 00:00:00 UTC by the system clock.
  using Clock = std::function<std::int64_t()>;

  // `hash` defaults to reading the whole file, `now_ns` to the system clock.
  explicit StoredFingerprints(cache::CacheDb cache, Hash hash = {}, Clock now_ns = {});
  StoredFingerprints(const StoredFingerprints&) = delete;
  StoredFingerprints& operator=(const StoredFingerprints&) = delete;
  // Records what is still pending.
  ~StoredFingerprints();

  // The fingerprint of the file at `path` as it is now, with the state it belongs to: the
  // stored one when the file's state matches the stored state, else a new hash of the file
  // (to be recorded). Fails with the system error when the file cannot be examined or read.
  // Safe to call from several threads.
  tl::expected<media_io::FileFingerprint, std::error_code> fingerprint(
      const std::filesystem::path& path);

  // `fingerprint` as the probe's source; valid while this object lives.
  media_io::FingerprintSource source();

  // Writes the fingerprints hashed since the last call, in one transaction. A failure is
  // dropped: those files are hashed again next time.
  void record();

 private:
  cache::CacheDb cache_;
  FileLooks looks_;
  Hash hash_;
  Clock now_ns_;
  std::mutex pending_mutex_;
  std::vector<cache::FileFingerprintRow> pending_;  // guarded by `pending_mutex_`
};

}  // namespace corvantis::desktop
