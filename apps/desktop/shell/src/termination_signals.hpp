#pragma once

// SIGTERM, SIGHUP and SIGINT (a logout, a service stop, Ctrl+C in a terminal) take the road
// of the window's close button: running work drains, the page gets its last save and its
// before-unload turn, the bounded waits apply. A signal of a kind that came before while that
// goes on (a user's second Ctrl+C) ends the process at once, with the status of a process
// killed by it (128 + the signal's number); one of another kind (a logout sends SIGHUP, then
// SIGTERM) does not cut the close short. The signals are heard on a thread of their own, so
// until the very end: also once the main loop has returned, while the page's last messages are
// finished and work in flight is waited for.

#include <functional>

namespace corvantis::shell {

// Main thread, once, before the main loop runs: `request_close` runs there, on the main loop,
// at the first signal.
void route_termination_signals(std::function<void()> request_close);

}  // namespace corvantis::shell
