#pragma once

// Close requests of the main window. A close that finds no job session and no worker
// goes through at once; otherwise running work is told to stop, the close is prevented
// and a drain on the blocking pool waits for the workers, then closes the window again,
// which now goes through. The shell calls handle_close_requested (backend.hpp).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "corvantis/desktop/backend.hpp"
#include "corvantis/desktop/platform.hpp"
#include "corvantis/desktop/shutdown.hpp"
#include "corvantis/desktop/state.hpp"

namespace corvantis::desktop {

inline constexpr std::string_view kShutdownDelayedEvent = "shutdown-delayed";
inline constexpr std::string_view kShutdownCompleteEvent = "shutdown-complete";

struct CloseOptions {
  // How long the drain waits before it tells the page that workers are still running.
  std::chrono::milliseconds drain_deadline = std::chrono::seconds(10);
  // Receives the drain's diagnostic line (with its line end); standard error when empty.
  std::function<void(std::string_view line)> write_diagnostic;
};

// A close request of `window`, on the main thread. Returns true when the window may
// close now; false prevents the close.
bool handle_window_event(Backend& backend, const std::shared_ptr<WindowHandle>& window,
                         const CloseOptions& options = {});

// What the drain works with; it keeps no reference to the window itself.
struct DrainContext {
  std::shared_ptr<AppState> app;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<MainLoop> main_loop;
  std::weak_ptr<WindowHandle> window;
  std::string window_label;
  std::shared_ptr<ShutdownCoordinator> coordinator;
};

// Waits for the running workers (announcing a delay past the deadline), ends the job
// session and asks the window, when it still exists, to close again. Blocking-pool work.
void drain_on_shutdown(const DrainContext& drain, const CloseOptions& options);

}  // namespace corvantis::desktop
