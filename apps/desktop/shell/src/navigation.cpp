// What the main view may load: only the application's own origin (and the blob downloads
// of its reports). A plain web link the page opens in a new browsing context goes to the
// user's browser; nothing else is loaded, since a remote page in this view would reach the
// command bridge.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "shell_window.hpp"

namespace corvantis::shell {
namespace {

bool is_app_uri(std::string_view uri) {
  const std::string origin = kAppOrigin;
  return uri == origin || uri.starts_with(origin + "/");
}

bool is_own_blob(std::string_view uri) {
  return uri.starts_with("blob:") && is_app_uri(uri.substr(5));
}

// A link the page opens in a new browsing context ("Read Guide"): plain web addresses only.
bool is_web_link(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://");
}

void open_in_default_browser(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::fprintf(stderr, "Could not open %s: %s\n", uri, error->message);
    g_error_free(error);
  }
}

// Everything before a fragment: a navigation that changes only the fragment keeps the page.
std::string_view without_fragment(std::string_view uri) {
  return uri.substr(0, uri.find('#'));
}

// A load that replaces the page the window shows (a reload among them): the page's last
// library save is stored first.
bool replaces_loaded_page(Shell::Window& w, std::string_view uri) {
  if (w.closing || w.page->generation.load() == 0) return false;
  const char* current = webkit_web_view_get_uri(w.view);
  return current == nullptr || without_fragment(current) != without_fragment(uri) ||
         uri.find('#') == std::string_view::npos;
}

// The load goes on once the page's last save is stored; a window gone meanwhile has dropped
// it. The decision is released either way.
void use_after_closing_task(Shell::Window& w, WebKitPolicyDecision* decision) {
  std::shared_ptr<WebKitPolicyDecision> held(WEBKIT_POLICY_DECISION(g_object_ref(decision)),
                                             [](WebKitPolicyDecision* d) { g_object_unref(d); });
  finish_page_then(w, [held](Shell::Window&) { webkit_policy_decision_use(held.get()); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  auto& w = *static_cast<Shell::Window*>(user_data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // show or download
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri = uri_text != nullptr ? uri_text : "";
  if (is_own_blob(uri)) {
    webkit_policy_decision_download(decision);  // reports the page makes
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri) &&
             replaces_loaded_page(w, uri)) {
    use_after_closing_task(w, decision);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
             (is_app_uri(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && is_web_link(uri)) {
    webkit_policy_decision_ignore(decision);  // no second view: the user's browser shows it
    open_in_default_browser(uri_text);
  } else {
    webkit_policy_decision_ignore(decision);  // other origins, new windows
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& w = *static_cast<Shell::Window*>(user_data);
  const bool replaced = w.page->generation++ > 0;
  w.page->pieces.drop_all();
  if (replaced) w.shell->end_replaced_page_batch();
}

gboolean on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "The web content process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit");
  return FALSE;
}

}  // namespace

void connect_navigation(Shell::Window& w) {
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_process_gone), nullptr);
}

}  // namespace corvantis::shell
