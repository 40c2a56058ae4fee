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

// Set before the signals' thread starts; then touched by that thread alone.
struct Routing {
  std::function<void()> request_close;
  std::set<int> received;  // the kinds of signal that came
};

Routing& routing() {
  static Routing state;
  return state;
}

gboolean request_close_on_main_loop(gpointer) {
  if (routing().request_close) routing().request_close();
  return G_SOURCE_REMOVE;
}

// On the signals' thread.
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
  g_idle_add(request_close_on_main_loop, nullptr);
  std::fprintf(stderr, "%s: the application is closing\n", ::strsignal(signal_number));
  std::fflush(stderr);
  return G_SOURCE_CONTINUE;
}

gpointer run_signals_loop(gpointer data) {
  auto* loop = static_cast<GMainLoop*>(data);
  g_main_context_push_thread_default(g_main_loop_get_context(loop));
  g_main_loop_run(loop);  // for the life of the process
  return nullptr;
}

}  // namespace

void route_termination_signals(std::function<void()> request_close) {
  routing().request_close = std::move(request_close);
  GMainContext* context = g_main_context_new();
  // A signal that comes before the thread runs waits for it.
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    GSource* source = g_unix_signal_source_new(signal_number);
    g_source_set_callback(source, on_termination_signal, GINT_TO_POINTER(signal_number), nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
  }
  g_thread_unref(g_thread_new("signals", run_signals_loop, g_main_loop_new(context, FALSE)));
  g_main_context_unref(context);
}

}  // namespace corvantis::shell
