#pragma once

// SIGTERM, SIGHUP and SIGINT (a logout, a service stop, Ctrl+C in a terminal) take the road
// of the window's close button: running work drains, the page gets its before-unload turn,
// the bounded waits apply. A second of these signals while that goes on ends the process
// at once, with the status of a process killed by it (128 + the signal's number).

#include <functional>

namespace corvantis::shell {

// Main thread, once, with the main loop running afterwards: `request_close` runs there on
// the first signal.
void route_termination_signals(std::function<void()> request_close);

}  // namespace corvantis::shell
