/*
 * Caches probe results: a stored probe row is reused when it matches the file's current state and
 * the current kProbeVersion. Otherwise the file is probed, and the result is queued for a batched
 * write if the file is settled and looks the same after the probe. preload reads many rows at once
 * before a run. record writes the queued probe rows and then flushes the wrapped
 * StoredFingerprints, which the default probe reads fingerprints through. The FileLooks is either
 * owned or borrowed.
 */
#include "corvantis/desktop/stored_probes.hpp"

#include <string>
#include <utility>

#include "corvantis/desktop/probe.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

// Pending rows are written in batches of this many while a long job goes on.
constexpr std::size_t kProbeRecordBatch = 512;

bool matches(const cache::FileProbeRow& row, const media_io::FileState& state) {
  return row.device == state.device && row.inode == state.inode &&
         row.file_size == state.size_bytes && row.mtime_ns == state.modified_ns &&
         row.ctime_ns == state.changed_ns && row.probe_version == kProbeVersion;
}

}  // namespace

StoredProbes::StoredProbes(cache::CacheDb cache, Probe probe, Clock now_ns)
    : StoredProbes(std::move(cache), std::make_unique<const FileLooks>(), nullptr, std::move(probe),
                   std::move(now_ns)) {}

StoredProbes::StoredProbes(cache::CacheDb cache, const FileLooks& looks, Probe probe, Clock now_ns)
    : StoredProbes(std::move(cache), nullptr, &looks, std::move(probe), std::move(now_ns)) {}

StoredProbes::StoredProbes(cache::CacheDb cache, std::unique_ptr<const FileLooks> own_looks,
                           const FileLooks* looks, Probe probe, Clock now_ns)
    : own_looks_(std::move(own_looks)),
      looks_(looks != nullptr ? *looks : *own_looks_),
      cache_(cache),
      fingerprints_(std::move(cache)),
      probe_(probe ? std::move(probe) : Probe([this](const std::filesystem::path& path) {
        // The default probe takes a fresh look at the path and reads fingerprints through
        // fingerprints_, so hashes are reused and recorded too.
        return probe_source_file(looks_.look(path.native()), path, fingerprints_.source());
      })),
      now_ns_(now_ns ? std::move(now_ns) : Clock(system_clock_ns)) {}

StoredProbes::~StoredProbes() {
  record();
}

media_io::Result<audio_core::SourceFile> StoredProbes::probe(const std::filesystem::path& path) {
  return probe(path, looks_.look(path.native()));
}

media_io::Result<audio_core::SourceFile> StoredProbes::probe(const std::filesystem::path& path,
                                                             const FileLook& before) {
  // A share that stopped answering fails at once, without probing.
  if (before.kind == FileLook::Kind::Unanswered) {
    return tl::make_unexpected(share_silent_error(path));
  }
  if (!before.found()) return probe_(path);  // the probe names the failure as it always has
  if (auto found = stored(path, before.state)) return std::move(*found);
  const std::int64_t read_at_ns = now_ns_();
  auto source = probe_(path);
  // The settled test uses the state and time from before the probe. The second look confirms the
  // file did not change during the probe: a file written meanwhile has a different state and is
  // not stored.
  if (source && is_settled_state(path, before.state, read_at_ns)) {
    const FileLook after = looks_.look_again(path.native());
    if (after.found() && after.state == before.state) keep(path, before.state, *source);
  }
  return source;
}

void StoredProbes::preload(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& path : paths) keys.push_back(path.native());
  auto rows = cache_.get_file_probes(keys);
  if (!rows) return;  // each probe looks its row up itself
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Replaces any earlier preloaded entry for the same path.
    preloaded_.insert_or_assign(std::move(keys[i]), std::move((*rows)[i]));
  }
}

std::optional<audio_core::SourceFile> StoredProbes::stored(const std::filesystem::path& path,
                                                           const media_io::FileState& state) const {
  std::optional<cache::FileProbeRow> row;
  // A preloaded entry is used in place of a database read.
  if (const auto found = preloaded_.find(path.native()); found != preloaded_.end()) {
    row = found->second;
  } else if (auto read = cache_.get_file_probe(path.native()); read) {
    row = std::move(*read);
  }
  // A mismatch, or any parse or read failure, makes the caller probe again instead of failing.
  if (!row || !matches(*row, state) || !keeps_stored_rows(path)) return std::nullopt;
  const auto value = audio_core::JsonValue::parse(row->source_json, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  auto source = audio_core::read_source_file(value);
  if (!source) return std::nullopt;
  return std::move(*source);
}

void StoredProbes::keep(const std::filesystem::path& path, const media_io::FileState& state,
                        const audio_core::SourceFile& source) {
  std::string text;
  // A source that cannot be serialized is not stored.
  if (!audio_core::serialize_source_file(text, source)) return;
  bool full = false;
  {
    const std::lock_guard lock(pending_mutex_);
    pending_.push_back({path.native(), state.device, state.inode, state.size_bytes,
                        state.modified_ns, state.changed_ns, std::move(text),
                        now_ns_() / 1'000'000'000, kProbeVersion});
    full = pending_.size() >= kProbeRecordBatch;
  }
  if (full) record();
}

void StoredProbes::record() {
  std::vector<cache::FileProbeRow> rows;
  {
    const std::lock_guard lock(pending_mutex_);
    rows.swap(pending_);
  }
  static_cast<void>(cache_.put_file_probes(rows));
  // Flushes the fingerprint rows as well, so one call writes both kinds.
  fingerprints_.record();
}

}  // namespace corvantis::desktop
