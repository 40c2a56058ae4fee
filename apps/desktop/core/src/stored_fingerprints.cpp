/*
 * Gives a file's fingerprint from the cache when the stored row still matches the file's current
 * state, and hashes the file otherwise. A fresh hash is queued only when the file is on a local
 * file system and its change time is settled. Queued rows are written in batches of 512, when
 * record is called, and when the object is destroyed. Files are looked at through a gate that
 * reports a share that stopped answering as a timeout.
 */
#include "corvantis/desktop/stored_fingerprints.hpp"

#include <chrono>
#include <utility>

#include "corvantis/media_io/file_system_kind.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

// Pending rows are written in batches of this many while a long job goes on.
constexpr std::size_t kRecordBatch = 512;

// A row is reused only when the device, inode, size, modification time and change time all equal
// the file's current ones and the fingerprint text is well formed.
bool matches(const cache::FileFingerprintRow& row, const media_io::FileState& state) {
  return row.device == state.device && row.inode == state.inode &&
         row.file_size == state.size_bytes && row.mtime_ns == state.modified_ns &&
         row.ctime_ns == state.changed_ns && media_io::is_fingerprint_text(row.fingerprint);
}

}  // namespace

std::int64_t system_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool keeps_stored_rows(const std::filesystem::path& path) {
  return media_io::file_system_kind(path) == media_io::FileSystemKind::Local;
}

// A hash is stored only when the change time lies at least kSettledChangeNs before the read began
// and the file is on a local file system.
bool is_settled_state(const std::filesystem::path& path, const media_io::FileState& state,
                      std::int64_t read_at_ns) {
  return state.changed_ns <= read_at_ns - kSettledChangeNs && keeps_stored_rows(path);
}

StoredFingerprints::StoredFingerprints(cache::CacheDb cache, Hash hash, Clock now_ns)
    : cache_(std::move(cache)),
      hash_(hash ? std::move(hash) : Hash(media_io::fingerprint_file)),
      now_ns_(now_ns ? std::move(now_ns) : Clock(system_clock_ns)) {}

StoredFingerprints::~StoredFingerprints() {
  record();
}

tl::expected<media_io::FileFingerprint, std::error_code> StoredFingerprints::fingerprint(
    const std::filesystem::path& path) {
  // Through the gate: the file may sit behind a share that stopped answering.
  const FileLook look = looks_.look_again(path.native());
  if (look.kind == FileLook::Kind::Unanswered) {
    return tl::make_unexpected(std::make_error_code(std::errc::timed_out));
  }
  if (!look.found()) return tl::make_unexpected(look.error);
  const media_io::FileState* state = &look.state;
  auto stored = cache_.get_file_fingerprint(path.native());
  // A stored row counts only on a local file system, the same test that decides which rows are
  // written.
  if (stored && *stored && matches(**stored, *state) && keeps_stored_rows(path)) {
    return media_io::FileFingerprint{std::move((*stored)->fingerprint), *state};
  }
  // The clock is read before hashing, so a file changed during the hash has a change time too
  // recent to pass the settled test.
  const std::int64_t read_at_ns = now_ns_();
  auto hashed = hash_(path);
  if (!hashed || !media_io::is_fingerprint_text(hashed->fingerprint) ||
      !is_settled_state(path, hashed->state, read_at_ns)) {
    return hashed;
  }
  bool full = false;
  {
    const std::lock_guard lock(pending_mutex_);
    pending_.push_back({path.native(), hashed->state.device, hashed->state.inode,
                        hashed->state.size_bytes, hashed->state.modified_ns,
                        hashed->state.changed_ns, hashed->fingerprint, read_at_ns / 1'000'000'000});
    full = pending_.size() >= kRecordBatch;
  }
  // Writing happens outside pending_mutex_; record takes the lock only to swap out the queued
  // rows.
  if (full) record();
  return hashed;
}

media_io::FingerprintSource StoredFingerprints::source() {
  return [this](const std::filesystem::path& path) { return fingerprint(path); };
}

void StoredFingerprints::record() {
  std::vector<cache::FileFingerprintRow> rows;
  {
    const std::lock_guard lock(pending_mutex_);
    rows.swap(pending_);
  }
  // A failed write is ignored, and those rows are not queued again.
  static_cast<void>(cache_.put_file_fingerprints(rows));
}

}  // namespace corvantis::desktop
