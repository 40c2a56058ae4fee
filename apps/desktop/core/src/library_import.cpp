#include "corvantis/desktop/library_import.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "corvantis/audio_core/paths.hpp"
#include "corvantis/cache/analysis_cache.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/media_io/error.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using audio_core::ImportPhase;

bool is_internal_name(const fs::path& name) {
  const std::string& bytes = name.native();
  return bytes.size() >= kInternalNamePrefix.size() && bytes.starts_with(kInternalNamePrefix) &&
         audio_core::is_valid_utf8(bytes);
}

void walk_folder_entries(const fs::path& folder, bool recursive, int depth, PathSet& listed_folders,
                         std::vector<fs::path>& found, const WalkStop& stop) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return;
    if (stop && stop()) return;
    if (is_internal_name(it->path().filename())) continue;
    std::error_code kind_error;
    const fs::file_status status = it->status(kind_error);  // links followed
    if (kind_error) continue;
    if ((recursive && fs::is_directory(status)) || fs::is_regular_file(status)) {
      walk_audio_folder(it->path(), recursive, depth + 1, listed_folders, found, stop);
    }
  }
}

// The reading step of one found file: a record in `result`, or nothing for a file
// already read through another path.
void read_found_file(const fs::path& found, PathSet& read_files, const cache::CacheDb& cache,
                     audio_core::DiscoveryResult& result) {
  std::error_code error;
  fs::path canonical = fs::canonical(found, error);
  if (error) {
    result.failures.push_back({strip_verbatim_prefix(found), audio_core::file_name_text(found),
                               "Path resolution failed: " + media_io::system_error_text(error)});
    return;
  }
  if (!read_files.insert(canonical).second) return;
  const std::string display = strip_verbatim_prefix(canonical);
  // Such a name cannot go to the page and come back as text: it fails here, by name,
  // rather than later as a file that seems to be missing.
  if (!audio_core::is_valid_utf8(canonical.native())) {
    result.failures.push_back(
        {display, audio_core::file_name_text(display), std::string(kNotUtf8NameText) + display});
    return;
  }
  auto source = probe_source_file(display);
  if (!source) {
    result.failures.push_back(
        {display, audio_core::file_name_text(display), source.error().to_string()});
    return;
  }
  // Unlike an analysis, an import takes a cached row even when the time reads as 0.
  auto row = cache.get_cached_analysis(strip_verbatim_prefix(source->path),
                                       static_cast<std::int64_t>(source->modified_timestamp_utc),
                                       source->file_size_bytes);
  if (row && *row) source->cached_analysis = cache::analysis_result_from_cache(**row);
  result.succeeded.push_back(std::move(*source));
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

void walk_audio_folder(const fs::path& path, bool recursive, int depth, PathSet& listed_folders,
                       std::vector<fs::path>& found, const WalkStop& stop) {
  if (depth > kMaxWalkDepth) return;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);  // links followed
  if (fs::is_regular_file(status)) {
    if (has_audio_extension(path)) found.push_back(path);
    return;
  }
  if (!fs::is_directory(status)) return;
  const fs::path canonical = fs::canonical(path, error);
  if (!error && !listed_folders.insert(canonical).second) return;
  walk_folder_entries(path, recursive, depth, listed_folders, found, stop);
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
  for (const std::string& input : paths) {
    if (cancel.is_raised()) break;
    std::error_code error;
    static_cast<void>(fs::status(input, error));
    if (error) continue;  // missing or unreachable: no record
    walk_audio_folder(input, recursive, 0, listed_folders, found, stop);
  }
  PathSet kept;
  retain_unique_paths(found, kept);
  const std::uint64_t total = found.size();
  reporter.report_progress(ImportPhase::Reading, 0, total, std::nullopt, true);

  audio_core::DiscoveryResult result;
  PathSet read_files;
  for (std::uint64_t i = 1; i <= total; ++i) {
    if (cancel.is_raised()) break;
    const fs::path& path = found[i - 1];
    std::string name = audio_core::file_name_text(path);
    read_found_file(path, read_files, cache, result);
    reporter.report_progress(ImportPhase::Reading, i, total, std::move(name), i == total);
  }
  if (total == 0) reporter.report_progress(ImportPhase::Reading, 0, 0, std::nullopt, true);
  return result;
}

}  // namespace corvantis::desktop
