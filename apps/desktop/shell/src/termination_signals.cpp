#include "termination_signals.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <utility>

namespace corvantis::shell {
namespace {

struct Routing {
  std::function<void()> request_close;
  std::set<int> received;  // the kinds of signal that came
};

Routing& routing() {
  static Routing state;
  return state;
}

gboolean on_termination_signal(gpointer data) {
  const int signal_number = GPOINTER_TO_INT(data);
  Routing& state = routing();
  if (state.received.contains(signal_number)) {
    std::fprintf(stderr, "%s again: ending now\n", ::strsignal(signal_number));
    std::fflush(stderr);
    ::_exit(128 + signal_number);
  }
  const bool first = state.received.empty();
  state.received.insert(signal_number);
  if (!first) {
    std::fprintf(stderr, "%s: the application is already closing\n", ::strsignal(signal_number));
    std::fflush(stderr);
    return G_SOURCE_CONTINUE;
  }
  if (state.request_close) state.request_close();
  std::fprintf(stderr, "%s: the application is closing\n", ::strsignal(signal_number));
  std::fflush(stderr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void route_termination_signals(std::function<void()> request_close) {
  routing().request_close = std::move(request_close);
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(signal_number, on_termination_signal, GINT_TO_POINTER(signal_number));
  }
}

}  // namespace corvantis::shell
