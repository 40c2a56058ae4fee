// The window's close request and the shutdown drain.
//
// Locks are taken one at a time: processing_cancel, job_active, analysis_cancel, the
// active preview, then the coordinator (inside decide_close). A poisoned lock skips the
// step that needs it: the processing flag becomes a private one that reaches no worker,
// the session reads as closed, the analysis flag and the preview are left alone.

#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "corvantis/desktop/backend_internals.hpp"
#include "corvantis/desktop/close_handling.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

CancelFlag current_processing_flag(AppState& app) {
  auto slot = app.processing_cancel.lock();
  if (slot.poisoned()) return CancelFlag();
  return *slot;
}

bool job_session_open(AppState& app) {
  auto active = app.job_active.lock();
  return !active.poisoned() && *active;
}

void raise_analysis_flag(AppState& app) {
  auto slot = app.analysis_cancel.lock();
  if (!slot.poisoned()) slot->raise(CancelCause::Close);
}

void end_job_session(AppState& app) {
  {
    auto active = app.job_active.lock();
    if (!active.poisoned()) *active = false;
  }
  auto id = app.active_job_id.lock();
  if (!id.poisoned()) id->reset();
}

void write_diagnostic(const CloseOptions& options, const std::string& line) {
  if (options.write_diagnostic) {
    options.write_diagnostic(line);
  } else {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
}

// The event to the whole application, then through the window while it exists.
void emit_both_ways(const DrainContext& drain, std::string_view event, const std::string& payload) {
  if (!drain.events) return;
  drain.events->emit(event, payload);
  if (!drain.window.expired()) drain.events->emit_to(drain.window_label, event, payload);
}

// The close request goes to the window on the main loop, where it runs the close
// handling again; a window destroyed meanwhile is left alone.
void request_close(const DrainContext& drain) {
  if (drain.window.expired()) return;
  auto close = [window = drain.window] {
    if (auto alive = window.lock()) (void)alive->close();
  };
  if (drain.main_loop) {
    drain.main_loop->post(std::move(close));
  } else {
    close();
  }
}

}  // namespace

void drain_on_shutdown(const DrainContext& drain, const CloseOptions& options) {
  const WaitOutcome waited = drain.coordinator->wait_for_tasks(options.drain_deadline);
  if (waited.timed_out) {
    write_diagnostic(
        options,
        fmt::format("Shutdown timeout: {} workers still running; keeping window open for safe "
                    "cleanup\n",
                    waited.count));
    emit_both_ways(drain, kShutdownDelayedEvent, std::to_string(waited.count));
    drain.coordinator->wait_until_idle();
    end_job_session(*drain.app);
    emit_both_ways(drain, kShutdownCompleteEvent, "null");
  } else {
    end_job_session(*drain.app);
  }
  request_close(drain);
}

bool handle_window_event(Backend& backend, const std::shared_ptr<WindowHandle>& window,
                         const CloseOptions& options) {
  AppState& app = *backend.app;
  const CancelFlag processing = current_processing_flag(app);
  const bool session_open = job_session_open(app);
  raise_analysis_flag(app);
  cancel_active_preview(*backend.preview);
  const CloseOutcome outcome = app.shutdown->decide_close(session_open, processing);
  switch (outcome.decision) {
    case CloseDecision::AllowClose:
      return true;
    case CloseDecision::StartDrain: {
      DrainContext drain{backend.app,
                         backend.platform.events,
                         backend.platform.main_loop,
                         window,
                         window ? window->label() : std::string("main"),
                         app.shutdown};
      backend.runtime.spawn_blocking(
          [drain = std::move(drain), options] { drain_on_shutdown(drain, options); }, {});
      return false;
    }
    case CloseDecision::AnnounceDelay:
      if (backend.platform.events) {
        backend.platform.events->emit(kShutdownDelayedEvent, std::to_string(outcome.count));
      }
      return false;
    case CloseDecision::PreventClose:
      return false;
  }
  return false;
}

bool handle_close_requested(Backend& backend, const std::shared_ptr<WindowHandle>& window) {
  return handle_window_event(backend, window);
}

}  // namespace corvantis::desktop
