#include "shell.hpp"

#include <atomic>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "corvantis/audio_core/json.hpp"
#include "download_file.hpp"

extern "C" void corvantis_shell_register_resource(void);

namespace corvantis::shell {
namespace {

using audio_core::JsonValue;

constexpr const char* kShellRoot = "/app/corvantis/shell";
// How long a closing page may take over its before-unload work.
constexpr guint kPageCloseBoundMs = 3000;

std::string json_string(std::string_view text) {
  std::string out;
  audio_core::write_json_string(out, text);
  return out;
}

std::string resource_text(const std::string& path) {
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

void register_shell_resources() {
  static const bool registered = [] {
    corvantis_shell_register_resource();
    return true;
  }();
  (void)registered;
}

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

// Hands a web address to the desktop's default handler; the main view never loads it, since
// a remote page there would reach the command bridge.
void open_in_default_browser(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::fprintf(stderr, "Could not open %s: %s\n", uri, error->message);
    g_error_free(error);
  }
}

bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  const GdkRectangle window{x, y, width, height};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    GdkRectangle overlap{};
    if (gdk_rectangle_intersect(&window, &area, &overlap) && overlap.width >= 64 &&
        overlap.height >= 64) {
      return true;
    }
  }
  return false;
}

// One reply on its way back to the page. Touched on the main thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string name;
  bool not_found = false;  // the back end did not know the name
};

// A field of a page message, of the type asked for; anything else reads as the fallback
// (the page can post any value, so nothing here may throw).
std::string text_field(const JsonValue& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_field(const JsonValue& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

void send_reply(PendingReply* pending, bool ok, const std::string& body) {
  std::string envelope;
  if (pending->not_found) {
    envelope =
        "{\"ok\":false,\"error\":" + json_string("Command " + pending->name + " not found") + "}";
  } else if (ok) {
    envelope = "{\"ok\":true,\"value\":" + (body.empty() ? std::string("null") : body) + "}";
  } else {
    envelope = "{\"ok\":false,\"error\":" + json_string(body) + "}";
  }
  JSCValue* value = jsc_value_new_string(pending->context, envelope.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

}  // namespace

// What page-ward work needs of a window's page; shared with channels on any thread.
struct Shell::Page {
  std::string label;
  WebKitWebView* view = nullptr;             // main thread only; null once destroyed
  std::atomic<std::uint64_t> generation{0};  // bumped at every committed load
  std::atomic<bool> alive{true};
};

struct Shell::Window {
  Shell* shell = nullptr;
  std::shared_ptr<desktop::MediaAccess> media;  // may be null
  WindowEntry entry{};
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<Page> page;
  std::shared_ptr<GtkWindowHandle> handle;
  WindowState state;  // kept up to date while the window lives
  bool restored_visible = true;
  // Drops: the paths of the drag in progress, and a drop that waits for them.
  GdkDragContext* hovering = nullptr;  // the drag over the window, for enter and leave
  GdkDragContext* drag = nullptr;
  std::vector<std::string> drag_paths;
  GdkDragContext* pending_drop = nullptr;
  int drop_x = 0, drop_y = 0;
  bool closing = false;  // the back end allowed the close; the page is closing
};

namespace {

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

class BridgeChannel final : public desktop::Channel {
 public:
  BridgeChannel(std::weak_ptr<Shell::Page> page, std::uint64_t generation, std::uint64_t id,
                std::shared_ptr<desktop::MainLoop> loop)
      : page_(std::move(page)), generation_(generation), id_(id), loop_(std::move(loop)) {}

  bool send(std::string message_json) override {
    auto page = page_.lock();
    if (!page || !page->alive || page->generation != generation_) return false;
    loop_->post(
        [weak = page_, generation = generation_, id = id_, message = std::move(message_json)] {
          auto target = weak.lock();
          if (!target || target->view == nullptr || target->generation != generation) return;
          run_script(target->view, "window.__CORVANTIS__&&window.__CORVANTIS__.__deliver(" +
                                       std::to_string(id) + "," + message + ")");
        });
    return true;
  }

 private:
  std::weak_ptr<Shell::Page> page_;
  std::uint64_t generation_;
  std::uint64_t id_;
  std::shared_ptr<desktop::MainLoop> loop_;
};

void emit_drop(Shell::Window& w) {
  // The page may load a dropped file into a player at once (a mixer deck), before its import
  // has made the library know it.
  if (w.media) {
    std::error_code ignored;
    for (const std::string& path : w.drag_paths) {
      if (std::filesystem::is_regular_file(path, ignored)) w.media->allow(path);
    }
  }
  std::string payload = "{\"paths\":[";
  for (std::size_t i = 0; i < w.drag_paths.size(); ++i) {
    if (i > 0) payload += ",";
    payload += json_string(w.drag_paths[i]);
  }
  payload += "],\"position\":{\"x\":" + std::to_string(w.drop_x) +
             ",\"y\":" + std::to_string(w.drop_y) + "}}";
  w.shell->emit_to(w.entry.label, "corvantis://drag-drop", std::move(payload));
  // A later drag needs its own data (a new drag may reuse the old context's address).
  w.pending_drop = nullptr;
  w.drag = nullptr;
  w.drag_paths.clear();
}

void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                  guint, gpointer user_data) {
  auto& w = *static_cast<Shell::Window*>(user_data);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
    if (file != nullptr && g_utf8_validate(file, -1, nullptr)) paths.emplace_back(file);
    g_free(file);
  }
  g_strfreev(uris);
  w.drag = context;
  w.drag_paths = std::move(paths);
  if (w.pending_drop == context) emit_drop(w);
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                        gpointer user_data) {
  auto& w = *static_cast<Shell::Window*>(user_data);
  if (w.hovering != context) {
    w.hovering = context;
    w.shell->emit_to(w.entry.label, "corvantis://drag-enter", "{}");
  }
  return FALSE;  // the web view answers the motion itself
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user_data) {
  auto& w = *static_cast<Shell::Window*>(user_data);
  if (w.hovering == nullptr) return;
  w.hovering = nullptr;
  w.shell->emit_to(w.entry.label, "corvantis://drag-leave", "{}");
}

// Runs before the web view's own drop handling, which goes on as usual (a navigation it
// might start is refused by the navigation rules). The paths may still be on their way.
gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                      gpointer user_data) {
  auto& w = *static_cast<Shell::Window*>(user_data);
  w.drop_x = x;
  w.drop_y = y;
  w.pending_drop = context;
  if (w.drag == context) emit_drop(w);
  return FALSE;
}

// The page's downloads (its reports) go to the user's download folder, each under a name of
// its own: the file is reserved before WebKit writes to it, so none is ever replaced.
constexpr const char* kReservedKey = "corvantis-reserved-file";

std::filesystem::path download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg != nullptr && *xdg != '\0') return xdg;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const auto file = reserve_download_file(download_folder(), suggested != nullptr ? suggested : "");
  if (!file) {
    std::fprintf(stderr, "No file could be created for the download in %s\n",
                 download_folder().c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, TRUE);  // only the empty file reserved above
  webkit_download_set_destination(download, uri);
  g_free(uri);
  g_object_set_data_full(G_OBJECT(download), kReservedKey, g_strdup(file->c_str()), g_free);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  const auto* reserved =
      static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedKey));
  std::fprintf(stderr, "Download failed: %s\n", error != nullptr ? error->message : "unknown");
  std::error_code ignored;
  if (reserved != nullptr && std::filesystem::file_size(reserved, ignored) == 0) {
    std::filesystem::remove(reserved, ignored);  // the reservation, nothing of the user's
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // show or download
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri = uri_text != nullptr ? uri_text : "";
  if (is_own_blob(uri)) {
    webkit_policy_decision_download(decision);  // reports the page makes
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
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Shell::Page*>(user_data)->generation;
}

gboolean on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "The web content process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit");
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer user_data) {
  auto& w = *static_cast<Shell::Window*>(user_data);
  if (!w.state.maximized && !w.state.fullscreen) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    w.state.width = width;
    w.state.height = height;
    w.state.x = x;
    w.state.y = y;
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer user_data) {
  auto& w = *static_cast<Shell::Window*>(user_data);
  w.state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w.state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void apply_state(Shell::Window& w, const WindowState* saved) {
  const WindowEntry& e = w.entry;
  w.state.width = e.width;
  w.state.height = e.height;
  if (saved != nullptr && saved->width && saved->height) {
    w.state.width = std::max(*saved->width, e.min_width);
    w.state.height = std::max(*saved->height, e.min_height);
  }
  gtk_window_set_default_size(w.window, *w.state.width, *w.state.height);
  if (saved == nullptr) return;
  if (saved->x && saved->y &&
      on_some_monitor(*saved->x, *saved->y, *w.state.width, *w.state.height)) {
    gtk_window_move(w.window, *saved->x, *saved->y);
    w.state.x = saved->x;
    w.state.y = saved->y;
  }
  gtk_window_set_decorated(w.window, saved->decorated);
  if (saved->maximized) gtk_window_maximize(w.window);
  if (saved->fullscreen) gtk_window_fullscreen(w.window);
  w.restored_visible = saved->visible;
}

void set_window_icon(GtkWindow* window) {
  GList* icons = nullptr;
  for (const char* size : {"32x32", "128x128", "128x128@2x", "icon"}) {
    const std::string path = std::string(kShellRoot) + "/icons/" + size + ".png";
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
      icons = g_list_append(icons, pixbuf);
    }
  }
  if (icons != nullptr) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// While the window closes, the back end has already decided: a page's "leave this page?"
// question is answered yes. Other dialogs keep WebKit's own handling.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer user_data) {
  const auto& w = *static_cast<Shell::Window*>(user_data);
  if (!w.closing ||
      webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    return FALSE;
  }
  webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

}  // namespace

Shell::Shell(AssetTable assets, ShellOptions options, std::shared_ptr<GtkMainLoop> loop,
             std::shared_ptr<desktop::Notifier> notifier)
    : assets_(std::move(assets)),
      options_(std::move(options)),
      loop_(std::move(loop)),
      notifier_(std::move(notifier)) {
  register_shell_resources();
  if (!options_.window_state_file.empty()) {
    states_ = load_window_states(options_.window_state_file);
  }
  gtk_window_set_default_icon_name(kIdentifier);

  WebKitWebsiteDataManager* data =
      options_.web_data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", options_.web_data_dir.c_str(),
                                            "base-cache-directory", options_.web_cache_dir.c_str(),
                                            nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(
      context_, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<Shell*>(self)->assets_.serve(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), nullptr);

  if (options_.automation) {
    // A web driver may now attach; its session drives the main web view.
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, kProductName);
          webkit_application_info_set_version(info, 1, 4, 1);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell_data) -> WebKitWebView* {
                auto* shell = static_cast<Shell*>(shell_data);
                const auto it = shell->windows_.find("main");
                return it == shell->windows_.end() ? nullptr : it->second->view;
              }),
              self);
        }),
        this);
  }
}

Shell::~Shell() {
  if (context_ != nullptr) g_object_unref(context_);
}

void Shell::build_window(const WindowEntry& entry) {
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->media = options_.media;
  w->entry = entry;
  w->page = std::make_shared<Page>();
  w->page->label = entry.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvantis",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::corvantis",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* window = static_cast<Window*>(data);
                     window->shell->on_message(*window, value, reply);
                     return TRUE;
                   }),
                   w.get());
  const std::string config = "{\"windowLabel\":" + json_string(entry.label) +
                             ",\"mediaBase\":" + json_string(options_.media_base) + "}";
  const std::string source =
      resource_text(std::string(kShellRoot) + "/src/bridge.js") + "(" + config + ");\n";
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "media-playback-requires-user-gesture", FALSE, "enable-developer-extras", FALSE,
      "javascript-can-open-windows-automatically", FALSE, nullptr);
  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                   "settings", settings, "website-policies", policies,
                   "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(policies);
  g_object_unref(settings);
  w->page->view = w->view;

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w->page.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_process_gone), nullptr);
  g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), w.get());
  g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w.get());
  g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w.get());
  g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w.get());

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, entry.title);
  gtk_window_set_role(w->window, entry.label);
  GdkGeometry hints{};
  hints.min_width = entry.min_width;
  hints.min_height = entry.min_height;
  gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_window_icon(w->window);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  const auto saved = states_.find(entry.label);
  apply_state(*w, saved == states_.end() ? nullptr : &saved->second);
  w->handle = std::make_shared<GtkWindowHandle>(entry.label, w->window, loop_);

  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w.get());
  g_signal_connect(w->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* window = static_cast<Window*>(data);
                     window->shell->on_delete(*window);
                     return TRUE;  // the window goes once its page has closed
                   }),
                   w.get());
  g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* window = static_cast<Window*>(data);
                     window->shell->on_page_closed(*window);
                   }),
                   w.get());
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* window = static_cast<Window*>(data);
                     window->shell->on_destroy(*window);
                   }),
                   w.get());
  windows_[entry.label] = std::move(w);
}

void Shell::start(std::shared_ptr<desktop::Backend> backend) {
  backend_ = std::move(backend);
  for (auto& [label, w] : windows_) {
    gtk_widget_show_all(GTK_WIDGET(w->view));
    if (w->restored_visible) gtk_widget_show(GTK_WIDGET(w->window));
    webkit_web_view_load_uri(w->view, w->entry.url);
  }
}

void Shell::focus_main_window(const std::string& activation_token) {
  const auto it = windows_.find("main");
  if (it == windows_.end()) return;  // already closed: nothing to bring forward
  GtkWindow* window = it->second->window;
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  if (!activation_token.empty()) gtk_window_set_startup_id(window, activation_token.c_str());
  gtk_window_present(window);
}

void Shell::emit(std::string_view event, std::string payload_json) {
  loop_->post([this, event = std::string(event), payload = std::move(payload_json)] {
    for (auto& [label, w] : windows_) send_event(*w, event, payload, false);
  });
}

void Shell::emit_to(std::string_view window_label, std::string_view event,
                    std::string payload_json) {
  loop_->post([this, label = std::string(window_label), event = std::string(event),
               payload = std::move(payload_json)] {
    const auto it = windows_.find(label);
    if (it != windows_.end()) send_event(*it->second, event, payload, true);
  });
}

void Shell::send_event(Window& w, std::string_view event, const std::string& payload_json,
                       bool to_window_only) {
  const std::string target = to_window_only ? json_string(w.entry.label) : "null";
  run_script(w.view, "window.__CORVANTIS__&&window.__CORVANTIS__.__emit(" + json_string(event) +
                         "," + (payload_json.empty() ? "null" : payload_json) + "," + target + ")");
}

void Shell::on_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                   {}};
  desktop::Responder responder([loop = loop_, pending](bool ok, std::string body) {
    loop->post([pending, ok, body = std::move(body)] { send_reply(pending, ok, body); });
  });

  JsonValue message;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message = JsonValue::parse(text, nullptr, /*allow_exceptions=*/false);
    g_free(text);
  }
  if (!message.is_object()) message = JsonValue::object();
  const std::string kind = text_field(message, "kind");
  const auto name = message.find("name");

  if (kind == "invoke" && name != message.end() && name->is_string()) {
    pending->name = name->get<std::string>();
    desktop::CallContext context;
    context.window = w.handle;
    context.bytes_payload = bool_field(message, "bytes");
    context.resolve_channel = [page = std::weak_ptr<Page>(w.page), loop = loop_](
                                  const JsonValue& ref) -> std::shared_ptr<desktop::Channel> {
      const auto target = page.lock();
      if (!target || !ref.is_object()) return nullptr;
      const auto id = ref.find("__channel__");
      if (id == ref.end() || !id->is_number_unsigned()) return nullptr;
      return std::make_shared<BridgeChannel>(page, target->generation.load(),
                                             id->get<std::uint64_t>(), loop);
    };
    static const JsonValue kNoArgs = JsonValue::object();
    const auto args_it = message.find("args");
    const JsonValue& args = args_it != message.end() && !context.bytes_payload ? *args_it : kNoArgs;
    bool handled = false;
    if (backend_) {
      try {
        handled = desktop::dispatch_command(*backend_, pending->name, args, std::move(context),
                                            std::move(responder));
      } catch (...) {
        handled = true;  // the responder, dropped, has rejected the call
      }
    }
    // The reply runs later on this thread, so the flag is seen whichever way it went.
    if (!handled) pending->not_found = true;
    return;
  }
  if (kind == "close_window") {
    loop_->post([handle = w.handle] { handle->close(); });
    responder.resolve("null");
  } else if (kind == "notify") {
    notifier_->notify(text_field(message, "title"), text_field(message, "body"));
    responder.resolve("null");
  } else {
    responder.reject("The bridge received a message it does not know");
  }
}

void Shell::on_delete(Window& w) {
  if (w.closing) return;  // already on its way out
  if (backend_ && !desktop::handle_close_requested(*backend_, w.handle)) return;
  w.state.visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
  w.state.decorated = gtk_window_get_decorated(w.window);
  states_[w.entry.label] = w.state;
  if (!options_.window_state_file.empty()) {
    if (auto error = save_window_states(options_.window_state_file, states_)) {
      std::fprintf(stderr, "Failed to save the window state: %s\n", error->c_str());
    }
  }
  // The page gets its before-unload turn (its last library save); the view's "close"
  // signal then ends the window, or the bound does when the page does not answer.
  w.closing = true;
  g_timeout_add(kPageCloseBoundMs, close_bound_reached, new CloseBound{this, w.entry.label, &w});
  webkit_web_view_try_close(w.view);
}

void Shell::on_page_closed(Window& w) {
  if (!w.closing) {
    // Not our request (the page or a driver closed it): the same road as a user's close.
    gtk_window_close(w.window);
    return;
  }
  gtk_widget_destroy(GTK_WIDGET(w.window));
}

gboolean Shell::close_bound_reached(gpointer data) {
  std::unique_ptr<CloseBound> bound(static_cast<CloseBound*>(data));
  const auto it = bound->shell->windows_.find(bound->label);
  if (it != bound->shell->windows_.end() && it->second.get() == bound->window) {
    gtk_widget_destroy(GTK_WIDGET(bound->window->window));
  }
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
