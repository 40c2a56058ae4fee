// The library commands: import with progress, the saved session, the pickers and folder
// commands, cover art and the demo fixtures. Every file these hand to the page as
// something to play (imported and restored sources, restored outputs, picked files) is
// registered with the media server's allow list before the reply goes out.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <optional>
#include <utility>

#include "commands/commands.hpp"
#include "commands/holds.hpp"
#include "corvantis/audio_core/response_payloads.hpp"
#include "corvantis/audio_core/track_item.hpp"
#include "corvantis/desktop/artwork.hpp"
#include "corvantis/desktop/demo_fixtures.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/folders.hpp"
#include "corvantis/desktop/library_import.hpp"
#include "corvantis/desktop/library_session.hpp"
#include "corvantis/desktop/ordered_pool.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/stale_temporaries.hpp"
#include "corvantis/desktop/stored_rows_pruning.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop::commands {
namespace {

std::string json_text(std::string_view text) {
  std::string out;
  audio_core::write_json_string(out, text);
  return out;
}

std::string json_texts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) {
    if (out.size() > 1) out += ',';
    audio_core::write_json_string(out, text);
  }
  out += ']';
  return out;
}

void allow_media(MediaAccess* media, const std::string& path) {
  if (media != nullptr && !path.empty()) media->allow(path);
}

// Both import commands: take the current analysis flag, then run the import on the
// blocking pool with progress going to `sink`.
void start_discovery(Call& call, std::vector<std::string> paths, bool recursive,
                     std::optional<std::string> request_id, ProgressSink sink) {
  AppState& app = *call.backend.app;
  CancelFlag cancel;
  {
    auto current = app.analysis_cancel.lock();
    if (current.poisoned()) {
      return send_reply(call.responder, error_reply(std::string(kPoisonedLockText)));
    }
    cancel = *current;
  }
  // Dropped or picked paths that are not UTF-8 came to the page as stand-in texts.
  for (std::string& path : paths) path = call.backend.chosen_paths->resolve(std::move(path));
  reply_from_pool(call, [paths = std::move(paths), recursive, request_id = std::move(request_id),
                         sink = std::move(sink), cache = app.cache, cancel,
                         media = call.backend.platform.media]() mutable {
    auto result = discover_source_files(paths, recursive, std::move(request_id), cache, cancel,
                                        std::move(sink));
    for (const auto& source : result.succeeded) allow_media(media.get(), source.path.native());
    return json_reply(audio_core::discovery_result_to_json(std::move(result)));
  });
}

// The saved library restored, with the files its reply lets the page play; those are
// allowed only when the reply goes out. `read` is done once the saved rows are read.
EarlyRestore::Answer restore_answer(const cache::CacheDb& cache, PendingRead& read) {
  EarlyRestore::Answer answer;
  auto tracks = restore_library_session(cache, [&] {
    answer.read_at = std::chrono::steady_clock::now();
    read.done();
  });
  if (!tracks) {
    answer.reply = error_reply(std::move(tracks.error()));
    return answer;
  }
  for (const auto& track : *tracks) {
    answer.media_paths.push_back(track.source.path.native());
    if (track.completed_output) answer.media_paths.push_back(track.completed_output->path);
  }
  answer.reply = json_reply(restored_tracks_to_json(*tracks));
  return answer;
}

// The temporaries that processes ended without cleaning up left in `folders`, removed in the
// background.
void begin_temporaries_sweep(Backend& backend, std::vector<std::string> folders) {
  backend.runtime.spawn_blocking(
      [folders = std::move(folders)] { sweep_stale_temporaries(folders, FileLooks(folders)); }, {});
}

// Once per run, after the first restore has answered: the stored rows of files that are gone
// are removed in the background, bounded, and no longer once the program is closing; and the
// temporaries an earlier run left in the folders of the recorded outputs go.
void begin_stored_rows_upkeep(Backend& backend) {
  if (backend.stored_rows_upkeep_begun.exchange(true)) return;
  backend.runtime.spawn_blocking(
      [cache = backend.app->cache, shutdown = backend.app->shutdown] {
        PruneOptions options;
        options.stop = [shutdown] { return shutdown->snapshot().shutting_down; };
        prune_stored_rows_of_gone_files(cache, std::move(options));
      },
      {});
  begin_temporaries_sweep(backend, recorded_output_folders(backend.app->cache));
}

Reply allowed_reply(EarlyRestore::Answer&& answer, MediaAccess* media) {
  if (answer.reply) {
    for (const std::string& path : answer.media_paths) allow_media(media, path);
  }
  return std::move(answer.reply);
}

// The tracks of a save, read as `audio_core::track_items_from_array` reads them (the same
// list, or the error of the first track in list order that fails), a run of tracks per core
// side by side: a whole library is some 10,000 tracks, and every command waits for the read.
audio_core::JsonResult<std::vector<audio_core::TrackItemDto>> read_saved_tracks(
    const audio_core::JsonValue& value) {
  constexpr std::size_t kRunTracks = 256;
  if (!value.is_array() || value.size() <= kRunTracks) {
    return audio_core::track_items_from_array(value);
  }
  using Run = audio_core::JsonResult<std::vector<audio_core::TrackItemDto>>;
  const std::size_t runs = (value.size() + kRunTracks - 1) / kRunTracks;
  std::vector<audio_core::TrackItemDto> tracks;
  tracks.reserve(value.size());
  std::optional<audio_core::JsonError> failed;
  std::atomic<bool> halted{false};  // read by the reading threads
  for_each_in_order(
      runs, available_cores(),
      [&](std::size_t run) -> Run {
        std::vector<audio_core::TrackItemDto> read;
        const std::size_t end = std::min(value.size(), (run + 1) * kRunTracks);
        read.reserve(end - run * kRunTracks);
        for (std::size_t i = run * kRunTracks; i < end; ++i) {
          auto track = audio_core::read_track_item(value[i]);
          if (!track) return tl::make_unexpected(std::move(track.error()));
          read.push_back(std::move(*track));
        }
        return read;
      },
      [&](std::size_t, Run&& read) {
        if (!read) {
          failed = std::move(read.error());
          halted.store(true);
          return false;
        }
        std::move(read->begin(), read->end(), std::back_inserter(tracks));
        return true;
      },
      [&] { return halted.load(); });
  if (failed) return tl::make_unexpected(std::move(*failed));
  return tracks;
}

// The library saves' turn (save, removal, clear), one at a time in the order sent. A change
// waits there for the restores called before it to read the stored rows.
void reply_in_saves_lane(Call& call, std::function<Reply()> work) {
  reply_in_lane(
      call, call.backend.session_saves,
      [earlier_reads = call.backend.restore_reads.earlier_restores_read(), work = std::move(work)] {
        earlier_reads();
        return work();
      });
}

Reply cache_reply(cache::CacheResult<void> done) {
  if (!done) return error_reply(done.error().to_string());
  return null_reply();
}

}  // namespace

void discover_files(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(paths, args.texts("paths"));
  CORVANTIS_READ(recursive, args.boolean("recursive"));
  CORVANTIS_READ(request_id, args.optional_text("requestId"));
  ProgressSink sink;
  if (auto events = call.backend.platform.events) {
    sink = [events](std::string message) {
      events->emit(kImportProgressEvent, std::move(message));
    };
  }
  start_discovery(call, std::move(*paths), *recursive, std::move(*request_id), std::move(sink));
}

void discover_files_stream(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(paths, args.texts("paths"));
  CORVANTIS_READ(recursive, args.boolean("recursive"));
  CORVANTIS_READ(request_id, args.optional_text("requestId"));
  CORVANTIS_READ(on_progress, args.channel("onProgress"));
  ProgressSink sink = [channel = std::move(*on_progress)](std::string message) {
    channel->send(std::move(message));  // a page that is gone only loses the message
  };
  start_discovery(call, std::move(*paths), *recursive, std::move(*request_id), std::move(sink));
}

void get_saved_library_session(Call& call) {
  auto media = call.backend.platform.media;
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  const bool taken = call.backend.early_restore->take(
      [responder, media, &backend = call.backend](EarlyRestore::Answer answer) {
        const Hold hold = restore_hold(backend, answer.read_at);
        auto send = [responder, media, answer = std::move(answer)]() mutable {
          send_reply(*responder, allowed_reply(std::move(answer), media.get()));
        };
        // The answer may be handed over on the thread of the call: a hold waits elsewhere.
        if (hold.over()) return send();
        backend.runtime.spawn_blocking(
            [hold, send = std::move(send)]() mutable {
              hold.wait();
              send();
            },
            {});
      });
  if (taken) return;
  call.responder = std::move(*responder);
  reply_from_pool(
      call, [&backend = call.backend, media, read = call.backend.restore_reads.restore_called()] {
        EarlyRestore::Answer answer = restore_answer(backend.app->cache, *read);
        restore_hold(backend, answer.read_at).wait();
        Reply reply = allowed_reply(std::move(answer), media.get());
        begin_stored_rows_upkeep(backend);
        return reply;
      });
}

void save_library_session(Call& call) {
  CORVANTIS_READ(tracks, ArgReader(call).value<std::vector<audio_core::TrackItemDto>>(
                             "tracks", read_saved_tracks));
  call.backend.early_restore->drop();
  // One save at a time, in the order the page sent them: an earlier, longer list must
  // never commit after a later one.
  reply_in_saves_lane(call,
                      [cache = call.backend.app->cache, tracks = std::move(*tracks)]() mutable {
                        auto stored = store_library_session(cache, std::move(tracks));
                        if (!stored) return error_reply(std::move(stored.error()));
                        return null_reply();
                      });
}

// Removal and clear take their turn behind the saves sent before them: a save already on its
// way must not bring a removed track back, nor refill a cleared library.
void clear_library_session(Call& call) {
  call.backend.early_restore->drop();
  reply_in_saves_lane(call, [cache = call.backend.app->cache] {
    return cache_reply(cache.clear_session_tracks());
  });
}

// No save comes before it (the page sends none while its restore has failed), and the page
// saves again only after its reply.
void keep_library_session_copy(Call& call) {
  auto kept = desktop::keep_library_session_copy(call.backend.app->cache);
  send_reply(call.responder, kept ? null_reply() : error_reply(std::move(kept.error())));
}

void remove_library_track(Call& call) {
  CORVANTIS_READ(track_id, ArgReader(call).text("trackId"));
  call.backend.early_restore->drop();
  reply_in_saves_lane(call, [cache = call.backend.app->cache, track_id = std::move(*track_id)] {
    return cache_reply(cache.remove_session_track(track_id));
  });
}

// The pickers reply from the dialog's answer; nothing waits for it meanwhile.
void pick_files_dialog(Call& call) {
  const auto& platform = call.backend.platform;
  if (!platform.dialogs) return call.responder.reject("File dialogs are not available");
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  platform.dialogs->pick_files(
      call.context.window, kPickFilesTitle,
      [responder, media = platform.media,
       chosen_paths = call.backend.chosen_paths](std::vector<std::string> picked) {
        auto paths = collect_picked_paths(std::move(picked), *chosen_paths);
        for (const std::string& path : paths) allow_media(media.get(), path);
        responder->resolve(json_texts(paths));
      });
}

void pick_folder_dialog(Call& call) {
  CORVANTIS_READ(initial_dir, ArgReader(call).optional_text("initialDir"));
  const auto& dialogs = call.backend.platform.dialogs;
  if (!dialogs) return call.responder.reject("File dialogs are not available");
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  // The folder the dialog starts in is looked at through the gate, on the pool.
  call.backend.runtime.spawn_blocking(
      [responder, dialogs, window = call.context.window, initial_dir = std::move(*initial_dir),
       chosen_paths = call.backend.chosen_paths] {
        dialogs->pick_folder(
            window, kPickFolderTitle, initial_dialog_folder(initial_dir),
            [responder, chosen_paths](std::optional<std::string> chosen) {
              if (!chosen) return responder->resolve("null");
              responder->resolve(json_text(chosen_paths->text_for(std::move(*chosen))));
            });
      },
      [responder](std::string description) { responder->reject(std::move(description)); });
}

// keptDir: optional text, the destination the page keeps. The temporaries an earlier run left in
// it and in the default folder go in the background.
void get_default_output_dir(Call& call) {
  CORVANTIS_READ(kept_dir, ArgReader(call).optional_text("keptDir"));
  const auto& paths = call.backend.platform.paths;
  if (!paths) return send_reply(call.responder, error_reply("Path services are not available"));
  std::string folder = default_output_dir(*paths);
  std::vector<std::string> destinations{folder};
  if (*kept_dir && !(*kept_dir)->empty()) destinations.push_back(std::move(**kept_dir));
  begin_temporaries_sweep(call.backend, std::move(destinations));
  send_reply(call.responder, json_text(folder));
}

void open_folder_in_explorer(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(folder_path, args.text("folderPath"));
  CORVANTIS_READ(create_if_missing, args.optional_boolean("createIfMissing"));
  const auto& opener = call.backend.platform.folders;
  if (!opener) return send_reply(call.responder, error_reply("Folder opening is not available"));
  // Absent or null counts as false: a missing folder is not created.
  reply_from_pool(call, [opener, folder_path = std::move(*folder_path),
                         create = create_if_missing->value_or(false)] {
    auto opened = open_folder_in_file_manager(*opener, folder_path, create);
    return opened ? null_reply() : error_reply(std::move(opened.error()));
  });
}

void get_track_artwork(Call& call) {
  CORVANTIS_READ(path, ArgReader(call).text("path"));
  reply_from_pool(
      call,
      [path = std::move(*path), shutdown = call.backend.app->shutdown]() -> Reply {
        // The close never waits on a read that a share gone silent holds.
        auto url = embedded_artwork_data_url(
            path, [shutdown] { return shutdown->snapshot().shutting_down; });
        if (!url) return error_reply(std::move(url.error()));
        return *url ? json_text(**url) : std::string("null");
      },
      [](std::string) { return std::string(kArtworkWorkerUnavailableText); });
}

void resolve_demo_fixtures(Call& call) {
  const auto& paths = call.backend.platform.paths;
  if (!paths) return send_reply(call.responder, error_reply("Path services are not available"));
  reply_from_pool(call, [paths] {
    auto fixtures = resolve_demo_fixture_paths(*paths);
    return fixtures ? Reply(json_texts(*fixtures)) : error_reply(std::move(fixtures.error()));
  });
}

}  // namespace corvantis::desktop::commands

namespace corvantis::desktop {

void begin_early_restore(Backend& backend) {
  auto early = backend.early_restore;
  if (!early->begin()) return;
  backend.runtime.spawn_blocking(
      [early, &backend, read = backend.restore_reads.restore_called()] {
        EarlyRestore::Answer answer = commands::restore_answer(backend.app->cache, *read);
        early->finish(std::move(answer));
        commands::begin_stored_rows_upkeep(backend);
      },
      [early](std::string description) {
        early->finish({error_reply(std::move(description)), {}, {}});
      });
}

}  // namespace corvantis::desktop
