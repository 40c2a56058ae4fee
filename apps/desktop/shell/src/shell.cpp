// The shell's window and web context: how one window is put together from the concerns
// named in shell.hpp, shown once the back end is there, and brought forward by a second
// start.

#include "shell.hpp"

#include <utility>

#include "corvantis/audio_core/text.hpp"
#include "message_intake.hpp"
#include "shell_window.hpp"

namespace corvantis::shell {

// Shell resources and saved window states are loaded before any window is built, since
// build_window looks each label up in states_. The one web context made here is shared by every
// window's view.
Shell::Shell(AssetTable assets, ShellOptions options, std::shared_ptr<GtkMainLoop> loop,
             std::shared_ptr<desktop::Notifier> notifier, std::shared_ptr<LauncherEntry> launcher)
    : assets_(std::move(assets)),
      options_(std::move(options)),
      loop_(std::move(loop)),
      notifier_(std::move(notifier)),
      launcher_(std::move(launcher)),
      session_intake_(std::make_unique<MessageIntake>()),
      intake_(std::make_unique<MessageIntake>()) {
  register_shell_resources();
  // With no state file, states_ stays empty and every window is restored with nullptr.
  if (!options_.window_state_file.empty()) {
    states_ = load_window_states(options_.window_state_file);
  }
  gtk_window_set_default_icon_name(kIdentifier);

  // An empty data folder gives an ephemeral manager: local storage lasts only for the run, and the
  // cache folder goes unused.
  WebKitWebsiteDataManager* data =
      options_.web_data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", options_.web_data_dir.c_str(),
                                            "base-cache-directory", options_.web_cache_dir.c_str(),
                                            nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context was handed the manager at construction, so this releases only the reference
  // webkit_website_data_manager_new returned.
  g_object_unref(data);
  register_asset_scheme(context_, assets_);
  connect_downloads(context_);
  if (options_.automation) allow_automation();
}

Shell::~Shell() {
  if (context_ != nullptr) g_object_unref(context_);
}

// The general intake goes first because reading a page message may post a session call to
// session_intake_. Flushing in the other order could return before that call is made.
void Shell::finish_messages() {
  intake_->flush();
  session_intake_->flush();
}

// A web driver may now attach; its session drives the main web view.
void Shell::allow_automation() {
  webkit_web_context_set_automation_allowed(context_, TRUE);
  // Each new automation session is given the product's name and a create-web-view handler bound to
  // this Shell.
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
              // The driver gets no window of its own: it is handed the existing main view, or null
              // when no main window was built.
              const auto it = shell->windows_.find("main");
              return it == shell->windows_.end() ? nullptr : it->second->view;
            }),
            self);
      }),
      this);
}

void Shell::build_window(const WindowEntry& entry) {
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->media = options_.media;
  w->entry = entry;
  w->page = std::make_shared<Page>();
  w->page->label = entry.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  connect_bridge(*w, content);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "media-playback-requires-user-gesture", FALSE, "enable-developer-extras", FALSE,
      "javascript-can-open-windows-automatically", FALSE, nullptr);
  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                   "settings", settings, "website-policies", policies,
                   "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  // The view received these at construction, so the local references are dropped.
  g_object_unref(content);
  g_object_unref(policies);
  g_object_unref(settings);
  w->page->view = w->view;
  connect_navigation(*w);
  connect_drops(*w);
  connect_script_dialogs(*w);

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
  restore_window_state(*w, saved == states_.end() ? nullptr : &saved->second);
  track_window_state(*w);
  // The handle is created before close handling is connected, and it shares the loop and launcher.
  // That way close() and taskbar updates are posted to the main thread.
  w->handle = std::make_shared<GtkWindowHandle>(entry.label, w->window, loop_, launcher_);
  connect_close_handling(*w);
  windows_[entry.label] = std::move(w);
}

void Shell::start(std::shared_ptr<desktop::Backend> backend) {
  // The back end is stored before any page loads, so commands from the pages find it.
  backend_ = std::move(backend);
  for (auto& [label, w] : windows_) {
    gtk_widget_show_all(GTK_WIDGET(w->view));
    // A window saved hidden stays hidden: its view is shown and its page still loads, but the
    // toplevel is not shown.
    if (w->restored_visible) gtk_widget_show(GTK_WIDGET(w->window));
    webkit_web_view_load_uri(w->view, w->entry.url);
  }
}

bool Shell::take_activation(const std::string& activation_token) {
  const auto it = windows_.find("main");
  if (it == windows_.end() || it->second->closing) return false;
  if (backend_ && desktop::shutdown_begun(*backend_)) return false;  // it closes soon
  GtkWindow* window = it->second->window;
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  // The startup token is set before gtk_window_present, which uses it when the new start asks for
  // focus. An empty token is skipped.
  if (!activation_token.empty()) gtk_window_set_startup_id(window, activation_token.c_str());
  gtk_window_present(window);
  return true;
}

std::string Shell::dropped_path_text(std::string native_path) {
  // Before start there is no back end to keep what the path stands for, so the page gets its lossy
  // UTF-8 text.
  if (!backend_) return audio_core::utf8_lossy(native_path);
  return desktop::chosen_path_text(*backend_, std::move(native_path));
}

}  // namespace corvantis::shell
