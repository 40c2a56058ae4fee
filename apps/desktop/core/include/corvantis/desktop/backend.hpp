#pragma once

// The back end as the shell sees it: built once in the setup hook around the opened
// database, it answers every command call, decides window close requests and is waited
// for at process end. All entry points run on the main loop's thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/json.hpp"
#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/platform.hpp"

namespace corvantis::desktop {

struct PreviewState;  // state.hpp
class Backend;        // backend internals: AppState, PreviewState, runtime, platform

// Carries the one reply of a call back to the page. Any thread may reply; the sink is
// called exactly once (a second reply is ignored; a responder destroyed without a reply
// rejects the call with a description of the dropped work).
class Responder {
 public:
  // ok: `body` is JSON text. Not ok: `body` is the plain error text, which the shell
  // sends to the page as a JSON string, and `kind` what the failure stands for (the page
  // decides by it); `kind` means nothing when ok.
  using Sink = std::function<void(bool ok, std::string body, audio_core::ErrorKind kind)>;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string json_text);
  void reject(std::string error_text, audio_core::ErrorKind kind = audio_core::ErrorKind::Other);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What the shell knows about one call besides its name and JSON arguments.
struct CallContext {
  std::shared_ptr<WindowHandle> window;  // the calling window
  // Turns the value the page sent for a channel argument into a sender; null when the
  // value is not a channel reference of this page.
  std::function<std::shared_ptr<Channel>(const audio_core::JsonValue&)> resolve_channel;
  bool bytes_payload = false;  // the call carried raw bytes instead of a JSON object
};

// Built before the shell runs, with a free run lock and no active preview.
std::shared_ptr<PreviewState> new_preview_state();

// Builds the back end around the opened database (AppState with a fresh coordinator and
// flags, the job runtime). Cannot fail.
std::shared_ptr<Backend> new_backend(Platform platform, cache::CacheDb db,
                                     std::shared_ptr<PreviewState> preview);

// Answers one call. Returns false, sending nothing, when `name` is not a command; the
// shell then rejects the call with "Command {} not found". Never throws.
bool dispatch_command(Backend& backend, std::string_view name, const audio_core::JsonValue& args,
                      CallContext context, Responder responder);

// dispatch_command, and the rejection "Command {} not found" when `name` is not a command.
void invoke(Backend& backend, std::string_view name, const audio_core::JsonValue& args,
            CallContext context, Responder responder);

// The back end as the program starts it: "library.db" opened in the data folder that
// `platform.paths` resolves, the processing spill kept there, and the saved library's restore
// begun (begin_early_restore). The error is the text the program ends with.
tl::expected<std::shared_ptr<Backend>, std::string> start_backend(
    Platform platform, std::shared_ptr<PreviewState> preview);

// Starts restoring the saved library on the blocking pool, before the page asks for it:
// the first get_saved_library_session takes that answer while the saved list is unchanged
// and the answer fresh. For the program's start; a second call does nothing.
void begin_early_restore(Backend& backend);

// A close request of `window`: true lets it close now, false keeps it open (the back end
// closes it again itself once running work has drained).
bool handle_close_requested(Backend& backend, const std::shared_ptr<WindowHandle>& window);

// True once a close request has been decided: the application is on its way out (a drain
// may still be running) and will not show its window again.
bool shutdown_begun(Backend& backend);

// The text the page gets for a path the user dropped on a window: its display path. A path
// that is not valid UTF-8 is remembered behind that text, so that importing the text
// reports the file by name instead of losing it.
std::string chosen_path_text(Backend& backend, std::string native_path);

// How long the library's saves (and removals, clears) have had nothing to do: zero while one
// is being stored or waits its turn behind another. A close that waits for the page's last
// save counts this as the save's progress.
std::chrono::steady_clock::duration library_saves_idle_for(Backend& backend);

// After the main loop has ended: waits up to `bound` for jobs still in flight (an unload
// save, a converted-output row being written). Returns true when none is left.
bool wait_for_pending_jobs(Backend& backend, std::chrono::milliseconds bound);

}  // namespace corvantis::desktop
