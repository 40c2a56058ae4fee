#pragma once

// SIGTERM, SIGHUP and SIGINT, taken as the program takes them: the first asks the window to
// close (the close handling decides and may drain first); the same signal again ends the
// process at once with 128 plus its number; another kind while closing is only noted.

#include <functional>

namespace corvantis::host {

// Blocks the three signals in the calling thread and every thread it starts afterwards, so
// that only the watcher takes them. Call before any other thread starts.
void block_termination_signals();

// Starts the thread that waits for them; `request_close` is called on that thread.
void watch_termination_signals(std::function<void()> request_close);

}  // namespace corvantis::host
