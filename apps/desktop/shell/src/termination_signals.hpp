#pragma once

// SIGTERM, SIGHUP and SIGINT (a logout, a service stop, Ctrl+C in a terminal) take the road
// of the window's close button: running work drains, the page gets its last save and its
// before-unload turn, the bounded waits apply. A signal of a kind that came before while that
// goes on (a user's second Ctrl+C) ends the process at once, with the status of a process
// killed by it (128 + the signal's number); one of another kind (a logout sends SIGHUP, then
// SIGTERM) does not cut the close short.

#include <functional>

namespace corvantis::shell {

// Main thread, once, with the main loop running afterwards: `request_close` runs there on
// the first signal.
void route_termination_signals(std::function<void()> request_close);

}  // namespace corvantis::shell
