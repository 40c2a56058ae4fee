// The page's last work before it unloads: its last library save, which the back end must have
// stored before the window goes or the page reloads. The page registers it with the bridge
// (`setClosingTask`); here the shell calls it and waits, without holding up the main loop, for
// the promise it returned to settle: the page's messages, the piece replies among them, are
// answered meanwhile as always. The wait goes on while the save moves: while the page sends the
// pieces of a long message (a whole list goes in pieces), and while the back end's saves are
// at work (the last one waits its turn behind those sent before it). After 10 s without either,
// or 60 s in all, the page is not waited for any longer; the log says so.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell_window.hpp"

namespace corvantis::shell {
namespace {

// How long the save may go without moving while the page finishes, and how long it may take in
// all: a long list takes longer, and it moves all the while.
constexpr gint64 kSilenceBoundUs = 10 * G_USEC_PER_SEC;
constexpr gint64 kWholeBoundUs = 60 * G_USEC_PER_SEC;
constexpr guint kCheckEveryMs = 250;

constexpr const char* kCallClosingTask =
    "const bridge = window.__CORVANTIS__;\n"
    "return bridge && bridge.__closing ? await bridge.__closing() : 'none';";

struct Finishing {
  Shell::Window* window;
  Shell* shell;  // outlives its windows
  std::weak_ptr<Shell::Page> page;
  std::function<void(Shell::Window&)> then;
  gint64 begun_us = 0;
  guint timer = 0;
  bool settled = false;
};
using FinishingRef = std::shared_ptr<Finishing>;

// Runs `then` once, if the window still lives (its page is alive until it is destroyed).
void settle(Finishing& finishing) {
  if (finishing.settled) return;
  finishing.settled = true;
  const auto page = finishing.page.lock();
  if (page && page->alive) finishing.then(*finishing.window);
}

void on_task_settled(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<FinishingRef> ref(static_cast<FinishingRef*>(data));
  Finishing& finishing = **ref;
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const double seconds =
      static_cast<double>(g_get_monotonic_time() - finishing.begun_us) / G_USEC_PER_SEC;
  if (error != nullptr) {
    if (!finishing.settled) {
      std::fprintf(stderr, "The page's last save did not answer: %s\n", error->message);
    }
    g_error_free(error);
  } else {
    gchar* answer = jsc_value_to_string(value);
    if (!finishing.settled) {
      std::fprintf(stderr, "The page's last save: %s after %.2f s\n", answer, seconds);
    }
    g_free(answer);
    g_object_unref(value);
  }
  std::fflush(stderr);
  if (finishing.timer != 0) g_source_remove(finishing.timer);
  finishing.timer = 0;
  settle(finishing);
}

gboolean check_bound(gpointer data) {
  Finishing& finishing = **static_cast<FinishingRef*>(data);
  const auto page = finishing.page.lock();
  const gint64 now = g_get_monotonic_time();
  const gint64 heard_us = page ? std::max(finishing.begun_us, page->last_piece_us) : 0;
  const gint64 still_us = std::min(now - heard_us, finishing.shell->library_saves_idle_us());
  if (page && page->alive && still_us < kSilenceBoundUs &&
      now - finishing.begun_us < kWholeBoundUs) {
    return G_SOURCE_CONTINUE;
  }
  std::fprintf(stderr,
               "The page's last save did not finish within %.1f s; going on without waiting for "
               "it\n",
               static_cast<double>(now - finishing.begun_us) / G_USEC_PER_SEC);
  std::fflush(stderr);
  finishing.timer = 0;
  settle(finishing);
  return G_SOURCE_REMOVE;
}

}  // namespace

void finish_page_then(Shell::Window& w, std::function<void(Shell::Window&)> then) {
  auto finishing = std::make_shared<Finishing>();
  finishing->window = &w;
  finishing->shell = w.shell;
  finishing->page = w.page;
  finishing->then = std::move(then);
  finishing->begun_us = g_get_monotonic_time();
  finishing->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kCheckEveryMs, check_bound, new FinishingRef(finishing),
      +[](gpointer data) { delete static_cast<FinishingRef*>(data); });
  webkit_web_view_call_async_javascript_function(w.view, kCallClosingTask, -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_task_settled,
                                                 new FinishingRef(finishing));
}

}  // namespace corvantis::shell
