// The close path of a window. A close request (the window manager's close button, the
// page's closeWindow, a termination signal, the back end's own second request after a
// drain) asks the back end first: it may keep the window open while running work drains.
// Once it lets go, the window's state is written, the page's last library save is asked for
// and waited for until the back end has stored it (closing_task.cpp), then the page gets its
// before-unload turn and the window ends once the page has had it, or when the page does not
// answer within a bound. The process ends with its last window.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell_window.hpp"

namespace corvantis::shell {
namespace {

// How long a closing page may take over its before-unload work.
constexpr guint kPageCloseBoundMs = 3000;

// The page's before-unload turn, run as a call rather than by WebKit's own close
// (`webkit_web_view_try_close`): that one closes a page which has not answered within 50 ms
// whether or not its handlers have run, so a page busy drawing lost what they send. The call
// answers once the handlers have run, and what they posted to the bridge arrives ahead of it.
// The "leave this page?" answer is not asked for: the back end has already let the close go.
constexpr const char* kRunBeforeUnload =
    "window.dispatchEvent(new Event('beforeunload', { cancelable: true }));\n"
    "return null;";

}  // namespace

void Shell::connect_close_handling(Window& w) {
  g_signal_connect(w.window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* window = static_cast<Window*>(data);
                     window->shell->on_delete(*window);
                     return TRUE;  // the window goes once its page has closed
                   }),
                   &w);
  g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* window = static_cast<Window*>(data);
                     window->shell->on_page_closed(*window);
                   }),
                   &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* window = static_cast<Window*>(data);
                     window->shell->on_destroy(*window);
                   }),
                   &w);
}

void Shell::request_close() {
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  // A window may be gone by the time its turn comes (its page closed at once).
  for (const std::string& label : labels) {
    const auto it = windows_.find(label);
    if (it != windows_.end()) on_delete(*it->second);
  }
  if (windows_.empty()) gtk_main_quit();
}

void Shell::on_delete(Window& w) {
  if (w.closing) return;  // already on its way out
  if (backend_ && !desktop::handle_close_requested(*backend_, w.handle)) return;
  save_window_state(w, states_, options_.window_state_file);
  w.closing = true;
  finish_page_then(w, [](Window& window) { window.shell->close_page(window); });
}

gint64 Shell::library_saves_idle_us() const {
  if (!backend_) return G_MAXINT64;
  const auto idle = desktop::library_saves_idle_for(*backend_);
  if (idle == std::chrono::steady_clock::duration::max()) return G_MAXINT64;  // no save yet
  return std::chrono::duration_cast<std::chrono::microseconds>(idle).count();
}

void Shell::close_page(Window& w) {
  // The page gets its before-unload turn; its answer then ends the window, or the bound does
  // when the page does not answer.
  g_timeout_add(kPageCloseBoundMs, close_bound_reached, new CloseBound{this, w.entry.label, &w});
  webkit_web_view_call_async_javascript_function(w.view, kRunBeforeUnload, -1, nullptr, nullptr,
                                                 nullptr, nullptr, before_unload_run,
                                                 new CloseBound{this, w.entry.label, &w});
}

void Shell::on_page_closed(Window& w) {
  if (!w.closing) {
    // Not our request (the page or a driver closed it): the same road as a user's close.
    gtk_window_close(w.window);
    return;
  }
  gtk_widget_destroy(GTK_WIDGET(w.window));
}

void Shell::end_window(const CloseBound& bound) {
  const auto it = bound.shell->windows_.find(bound.label);
  if (it != bound.shell->windows_.end() && it->second.get() == bound.window) {
    gtk_widget_destroy(GTK_WIDGET(bound.window->window));
  }
}

void Shell::before_unload_run(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<CloseBound> bound(static_cast<CloseBound*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);  // a page that failed is closed all the same
  end_window(*bound);
}

gboolean Shell::close_bound_reached(gpointer data) {
  const std::unique_ptr<CloseBound> bound(static_cast<CloseBound*>(data));
  end_window(*bound);
  return G_SOURCE_REMOVE;
}

void Shell::on_destroy(Window& w) {
  w.handle->mark_gone();
  w.page->alive = false;
  w.page->view = nullptr;
  const std::string label = w.entry.label;
  windows_.erase(label);
  if (windows_.empty()) gtk_main_quit();  // the process ends with its last window
}

}  // namespace corvantis::shell
