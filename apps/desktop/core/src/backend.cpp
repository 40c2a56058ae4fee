/*
 * Constructs the desktop backend and exposes small accessors to its state. start_backend opens the
 * library database and fails with its debug text if that does not open. It points processing spill
 * files at the data folder when that resolves, then builds the backend through new_backend. Only
 * after the backend exists does it begin the early restore, so the restore runs against a fully
 * built object. The remaining functions forward to the shutdown snapshot, the chosen-path map, the
 * session-save timer and the runtime.
 */
#include <utility>

#include "corvantis/desktop/backend.hpp"
#include "corvantis/desktop/backend_internals.hpp"
#include "corvantis/desktop/processing.hpp"
#include "corvantis/desktop/startup.hpp"
#include "corvantis/processor/batch_memory.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

// Reuses the given preview state when one is passed, otherwise a new one. runtime reads the member
// platform after it has been moved in, which relies on platform being declared before runtime.
Backend::Backend(Platform platform_in, cache::CacheDb db, std::shared_ptr<PreviewState> preview_in)
    : platform(std::move(platform_in)),
      app(new_app_state(std::move(db))),
      preview(preview_in ? std::move(preview_in) : new_preview_state()),
      runtime(platform.main_loop) {}

Backend::~Backend() = default;

std::shared_ptr<PreviewState> new_preview_state() {
  return std::make_shared<PreviewState>();
}

std::shared_ptr<Backend> new_backend(Platform platform, cache::CacheDb db,
                                     std::shared_ptr<PreviewState> preview) {
  // Workers decode, process and measure many tracks at once: freed blocks stay in the
  // allocator for the next ones.
  (void)processor::keep_freed_memory_for_reuse();
  return std::make_shared<Backend>(std::move(platform), std::move(db), std::move(preview));
}

tl::expected<std::shared_ptr<Backend>, std::string> start_backend(
    Platform platform, std::shared_ptr<PreviewState> preview) {
  auto db = open_library_database(*platform.paths);
  if (!db) return tl::unexpected("Failed to open library database: " + db.error().debug_string());
  // When no data folder resolves, the spill folder is left as it was, and startup still goes on.
  if (auto data_dir = resolve_data_dir(*platform.paths)) set_processing_spill_folder(*data_dir);
  auto backend = new_backend(std::move(platform), std::move(*db), std::move(preview));
  // The restore starts only after new_backend has returned, so it works on the finished backend
  // and app state.
  begin_early_restore(*backend);
  return backend;
}

bool shutdown_begun(Backend& backend) {
  // Reads the shutdown coordinator's current snapshot. It is true once close handling has set
  // shutting_down.
  return backend.app->shutdown->snapshot().shutting_down;
}

std::string chosen_path_text(Backend& backend, std::string native_path) {
  // Gives display text for a native path and records non-UTF-8 paths so they can be resolved
  // later.
  return backend.chosen_paths->text_for(std::move(native_path));
}

std::chrono::steady_clock::duration library_saves_idle_for(Backend& backend) {
  return backend.session_saves.idle_for();
}

// Returns whatever the runtime's wait_idle reports when it returns within the bound.
bool wait_for_pending_jobs(Backend& backend, std::chrono::milliseconds bound) {
  return backend.runtime.wait_idle(bound);
}

}  // namespace corvantis::desktop
