/*
 * Turns SIGTERM, SIGHUP and SIGINT into a close request handled on a detached watcher thread that
 * collects them with sigwait. block_termination_signals must run first in the main thread, so
 * threads started later inherit the mask and the signals stay pending for the watcher.
 */
#include "termination_signals.hpp"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <thread>
#include <utility>

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::host {
namespace {

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

void block_termination_signals() {
  const sigset_t set = termination_set();
  // Without this block, the signal's default action would end the process before sigwait could
  // take it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_termination_signals(std::function<void()> request_close) {
  std::thread([request_close = std::move(request_close)] {
    const sigset_t set = termination_set();
    std::set<int> received;
    for (;;) {
      int signal_number = 0;
      if (sigwait(&set, &signal_number) != 0) continue;
      // A repeated signal ends the process at once: a second SIGINT (2) exits with 130.
      if (received.contains(signal_number)) {
        std::fprintf(stderr, "%s again: ending now\n", ::strsignal(signal_number));
        std::fflush(stderr);
        ::_exit(128 + signal_number);
      }
      // Only the very first signal requests a close; a different one arriving afterwards is only
      // reported.
      const bool first = received.empty();
      received.insert(signal_number);
      if (!first) {
        std::fprintf(stderr, "%s: the application is already closing\n",
                     ::strsignal(signal_number));
        std::fflush(stderr);
        continue;
      }
      // request_close runs on this watcher thread, not the main loop.
      request_close();
      std::fprintf(stderr, "%s: the application is closing\n", ::strsignal(signal_number));
      std::fflush(stderr);
    }
  }).detach();
}

}  // namespace corvantis::host
