#pragma once

// Library import: turns the files and folders the user chose into probed source files,
// walking folders for audio files, dropping duplicates and attaching cached analyses,
// while progress messages go to one sink (the application event or the page's channel).

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/response_payloads.hpp"
#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/cancel_flag.hpp"
#include "corvantis/desktop/file_looks.hpp"

namespace corvantis::desktop {

// The extensions (lower case) that are imported, and offered by the file picker.
inline constexpr std::array<std::string_view, 7> kAudioExtensions{"wav", "aif", "aiff", "flac",
                                                                  "mp3", "m4a", "aac"};
// Deeper entries are neither taken nor listed; an input path has depth 0.
inline constexpr int kMaxWalkDepth = 25;
// Folder entries whose name starts with this are the engine's own temporary files.
inline constexpr std::string_view kInternalNamePrefix = ".corvantis";
inline constexpr std::string_view kImportProgressEvent = "corvantis://import-progress";
// The failure of a file whose path is not valid UTF-8, followed by its display path.
inline constexpr std::string_view kNotUtf8NameText = "File name is not valid UTF-8: ";
// Within one phase, at most one unforced message per this interval goes out.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// Receives one progress message as JSON text; a failure to deliver is the sink's own.
using ProgressSink = std::function<void(std::string message_json)>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Paths compared component by component ("a//b" equals "a/b").
using PathSet = std::set<std::filesystem::path>;

// True when the path's extension, lower-cased, is one of kAudioExtensions.
bool has_audio_extension(const std::filesystem::path& path);

// Sends the progress messages of one import. Without a request id nothing is sent.
class ImportProgressReporter {
 public:
  // `clock` defaults to the steady clock.
  ImportProgressReporter(std::optional<std::string> request_id, ProgressSink sink,
                         MonotonicClock clock = {});

  // Sends at most one message. A change of phase and a forced message always go out;
  // otherwise a message within kProgressInterval of the last one sent is dropped.
  void report_progress(audio_core::ImportPhase phase, std::uint64_t completed,
                       std::optional<std::uint64_t> total, std::optional<std::string> current_file,
                       bool forced);

 private:
  std::optional<std::string> request_id_;
  ProgressSink sink_;
  MonotonicClock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_sent_at_;
  std::optional<audio_core::ImportPhase> last_phase_;
};

// Asked before each folder entry a walk looks at: true ends the whole walk there, keeping
// what was found so far. An empty one never stops it.
using WalkStop = std::function<bool()>;

// Appends the audio files under `path` (itself when it is one) to `found`, as walked
// (not canonicalised), in depth-first order with each folder's entries sorted by name
// (byte order of the names). Every path is looked at through `looks`, links followed; only
// regular files count as files, so FIFOs and devices are passed over, and a path with an audio
// extension behind a share that does not answer is taken too (its reading fails with that
// reason). A folder already in `listed_folders` (by canonical path) is not listed again.
// Sub-folders are walked only when `recursive`.
void walk_audio_folder(const FileLooks& looks, const std::filesystem::path& path, bool recursive,
                       int depth, PathSet& listed_folders,
                       std::vector<std::filesystem::path>& found, const WalkStop& stop = {});

// Keeps the first of every group of equal paths, in order; `seen` collects them.
void retain_unique_paths(std::vector<std::filesystem::path>& found, PathSet& seen);

// The whole import of one call: the walk on the calling thread, then the found files read
// on up to as many threads as there are cores (each fingerprint from the store when its
// file is unchanged), recorded and reported in the found order. Each file keeps the path it
// was found by (a file in a folder reached through a link is shown under the link, as the
// chosen folder's); one file found by two paths is read once, for the first. Every look goes
// through FileLooks: a file behind a share that does not answer fails with that reason within
// the shares' bound, and the others go on. Never fails: a raised `cancel` ends it early with
// what it has; the walk of a folder asks it before every entry.
audio_core::DiscoveryResult discover_source_files(const std::vector<std::string>& paths,
                                                  bool recursive,
                                                  std::optional<std::string> request_id,
                                                  const cache::CacheDb& cache,
                                                  const CancelFlag& cancel, ProgressSink sink,
                                                  MonotonicClock clock = {});

}  // namespace corvantis::desktop
