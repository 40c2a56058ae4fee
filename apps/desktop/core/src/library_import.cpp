#include "corvantis/desktop/library_import.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "corvantis/audio_core/paths.hpp"
#include "corvantis/cache/analysis_cache.hpp"
#include "corvantis/desktop/analysis.hpp"
#include "corvantis/desktop/error_kinds.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/ordered_pool.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/stored_probes.hpp"
#include "corvantis/media_io/error.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using audio_core::ImportPhase;

bool is_internal_name(const fs::path& name) {
  const std::string& bytes = name.native();
  return bytes.size() >= kInternalNamePrefix.size() && bytes.starts_with(kInternalNamePrefix) &&
         audio_core::is_valid_utf8(bytes);
}

void walk_looked(const FileLooks& looks, const fs::path& path, const FileLook& look, bool recursive,
                 int depth, PathSet& listed_folders, std::vector<fs::path>& found,
                 const WalkStop& stop);

void walk_folder_entries(const FileLooks& looks, const fs::path& folder, const FileLook& look,
                         bool recursive, int depth, PathSet& listed_folders,
                         std::vector<fs::path>& found, const WalkStop& stop) {
  if (depth + 1 > kMaxWalkDepth) return;
  std::vector<std::string> entries;
  for (std::string& name : FileLooks::entries(look)) {
    if (!is_internal_name(name)) entries.push_back((folder / name).native());
  }
  // The folder is walked once for all its entries; links are followed.
  const std::vector<FileLook> entry_looks = looks.look_each(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (stop && stop()) return;
    const FileLook& entry_look = entry_looks[i];
    if ((recursive && entry_look.folder) || entry_look.regular_file ||
        entry_look.kind == FileLook::Kind::Unanswered) {
      walk_looked(looks, entries[i], entry_look, recursive, depth + 1, listed_folders, found, stop);
    }
  }
}

// An audio file is taken. So is a path behind a share that does not answer, which then fails
// with that reason when it is read, whatever its name where it could be a folder the import
// would walk (a folder chosen, a link in a folder walked whole): the files it holds are not
// silently missing.
void walk_looked(const FileLooks& looks, const fs::path& path, const FileLook& look, bool recursive,
                 int depth, PathSet& listed_folders, std::vector<fs::path>& found,
                 const WalkStop& stop) {
  if (look.kind == FileLook::Kind::Unanswered) {
    if (depth == 0 || recursive || has_audio_extension(path)) found.push_back(path);
    return;
  }
  if (look.regular_file) {
    if (has_audio_extension(path)) found.push_back(path);
    return;
  }
  if (!look.folder) return;
  if (!listed_folders.insert(look.resolved).second) return;
  walk_folder_entries(looks, path, look, recursive, depth, listed_folders, found, stop);
}

// What reading one found file gave: its resolved path when it resolved, and its record
// (neither a source nor a failure when the file is read through an earlier path).
struct FoundFileReading {
  std::optional<fs::path> resolved;
  std::optional<audio_core::SourceFile> source;
  std::optional<audio_core::DiscoveryFailure> failure;
};

// The earliest position at which each resolved file was reached, so a file reached through
// two paths is probed once, for the first of them, whichever thread gets there first.
class FirstReaders {
 public:
  // True when no earlier position has claimed `resolved`.
  bool claim(const fs::path& resolved, std::size_t position) {
    const std::lock_guard lock(mutex_);
    const auto [it, fresh] = first_.emplace(resolved, position);
    if (fresh || position < it->second) {
      it->second = position;
      return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, std::size_t> first_;  // guarded by `mutex_`
};

// The reading step of one found file, on any thread of the import. The file keeps the path
// it was reached by (under the folder the user chose, through any links in it, made absolute),
// so that it counts as that folder's; it is read once however many paths reach it, by its
// resolved path.
FoundFileReading read_found_file(const fs::path& found, std::size_t position,
                                 FirstReaders& first_readers, const cache::CacheDb& cache,
                                 const FileLooks& looks, StoredProbes& probes) {
  FoundFileReading reading;
  const FileLook look = looks.look(found.native());
  if (!look.found()) {
    const std::string display = strip_verbatim_prefix(found);
    const bool unanswered = look.kind == FileLook::Kind::Unanswered;
    const std::string reason =
        unanswered ? share_silent_error(found).to_string()
                   : "Path resolution failed: " + media_io::system_error_text(look.error);
    const ErrorKind kind =
        unanswered ? ErrorKind::SourceUnreadable
                   : source_fault_kind(look.error).value_or(ErrorKind::SourceUnreadable);
    reading.failure = {display, audio_core::file_name_text(found), reason, kind};
    return reading;
  }
  fs::path resolved = look.resolved;
  reading.resolved = resolved;
  if (!first_readers.claim(resolved, position)) return reading;
  // Made absolute as it stands (a relative input is taken from the working folder), links and
  // all.
  std::error_code error;
  const fs::path reached = fs::absolute(found, error);
  if (error) {
    reading.failure = {strip_verbatim_prefix(found), audio_core::file_name_text(found),
                       "Path resolution failed: " + media_io::system_error_text(error),
                       ErrorKind::Other};
    return reading;
  }
  const std::string display = strip_verbatim_prefix(reached);
  // Such a name cannot go to the page and come back as text: it fails here, by name,
  // rather than later as a file that seems to be missing.
  if (!audio_core::is_valid_utf8(reached.native())) {
    reading.failure = {display, audio_core::file_name_text(display),
                       std::string(kNotUtf8NameText) + display, ErrorKind::NameNotUtf8};
    return reading;
  }
  auto source = probes.probe(display, look);
  if (!source) {
    reading.failure = {display, audio_core::file_name_text(display), source.error().to_string(),
                       source_read_failure_kind(source.error(), display)};
    return reading;
  }
  // Unlike an analysis, an import takes a cached row even when the time reads as 0.
  auto row =
      cache.get_cached_analysis(analysis_key(strip_verbatim_prefix(source->path), look.state));
  if (row && *row) source->cached_analysis = cache::analysis_result_from_cache(**row);
  reading.source = std::move(*source);
  return reading;
}

// The record of one reading in `result`, in list order: nothing for a file already read
// through another path.
void record_found_file(FoundFileReading&& reading, PathSet& read_files,
                       audio_core::DiscoveryResult& result) {
  if (reading.resolved && !read_files.insert(*reading.resolved).second) return;
  if (reading.source) result.succeeded.push_back(std::move(*reading.source));
  if (reading.failure) result.failures.push_back(std::move(*reading.failure));
}

}  // namespace

bool has_audio_extension(const fs::path& path) {
  const auto extension = audio_core::path_extension_lower(path);
  return extension && std::find(kAudioExtensions.begin(), kAudioExtensions.end(), *extension) !=
                          kAudioExtensions.end();
}

ImportProgressReporter::ImportProgressReporter(std::optional<std::string> request_id,
                                               ProgressSink sink, MonotonicClock clock)
    : request_id_(std::move(request_id)),
      sink_(std::move(sink)),
      clock_(clock ? std::move(clock) : MonotonicClock(&std::chrono::steady_clock::now)) {}

void ImportProgressReporter::report_progress(ImportPhase phase, std::uint64_t completed,
                                             std::optional<std::uint64_t> total,
                                             std::optional<std::string> current_file, bool forced) {
  if (!request_id_) return;
  const auto now = clock_();
  if (!forced && last_phase_ == phase && last_sent_at_) {
    const auto elapsed =
        std::max(now - *last_sent_at_, std::chrono::steady_clock::duration::zero());
    if (elapsed < kProgressInterval) return;
  }
  last_sent_at_ = now;
  last_phase_ = phase;
  if (!sink_) return;
  std::string message;
  audio_core::serialize_import_progress(
      message, {*request_id_, phase, completed, total, std::move(current_file)});
  sink_(std::move(message));
}

void walk_audio_folder(const FileLooks& looks, const fs::path& path, bool recursive, int depth,
                       PathSet& listed_folders, std::vector<fs::path>& found,
                       const WalkStop& stop) {
  if (depth > kMaxWalkDepth) return;
  walk_looked(looks, path, looks.look(path.native()), recursive, depth, listed_folders, found,
              stop);
}

void retain_unique_paths(std::vector<fs::path>& found, PathSet& seen) {
  std::erase_if(found, [&seen](const fs::path& path) { return !seen.insert(path).second; });
}

audio_core::DiscoveryResult discover_source_files(const std::vector<std::string>& paths,
                                                  bool recursive,
                                                  std::optional<std::string> request_id,
                                                  const cache::CacheDb& cache,
                                                  const CancelFlag& cancel, ProgressSink sink,
                                                  MonotonicClock clock) {
  ImportProgressReporter reporter(std::move(request_id), std::move(sink), std::move(clock));
  reporter.report_progress(ImportPhase::Scanning, 0, std::nullopt, std::nullopt, true);

  std::vector<fs::path> found;
  PathSet listed_folders;
  // A cancel also ends the walk of a large folder, not only the step to the next input.
  const WalkStop stop = [&cancel] { return cancel.is_raised(); };
  // Every look made afresh: a file may change between the walk and its reading.
  const FileLooks looks;
  for (const std::string& input : paths) {
    if (cancel.is_raised()) break;
    // A path that names nothing or cannot be looked at gives no record.
    walk_audio_folder(looks, input, recursive, 0, listed_folders, found, stop);
  }
  PathSet kept;
  retain_unique_paths(found, kept);
  const std::uint64_t total = found.size();
  reporter.report_progress(ImportPhase::Reading, 0, total, std::nullopt, true);

  // The files are read side by side on up to one thread per core; their records and
  // progress messages follow the list's order.
  audio_core::DiscoveryResult result;
  PathSet read_files;
  FirstReaders first_readers;
  StoredProbes probes(cache, looks);
  for_each_in_order(
      found.size(), available_cores(),
      [&](std::size_t i) {
        return read_found_file(found[i], i, first_readers, cache, looks, probes);
      },
      [&](std::size_t i, FoundFileReading&& reading) {
        record_found_file(std::move(reading), read_files, result);
        const std::uint64_t completed = i + 1;
        reporter.report_progress(ImportPhase::Reading, completed, total,
                                 audio_core::file_name_text(found[i]), completed == total);
        return true;
      },
      [&cancel] { return cancel.is_raised(); });
  if (total == 0) reporter.report_progress(ImportPhase::Reading, 0, 0, std::nullopt, true);
  return result;
}

}  // namespace corvantis::desktop
