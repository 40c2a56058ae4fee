#include "platform_gtk.hpp"

#include <libnotify/notify.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

namespace corvantis::shell {
namespace {

// A folder from GLib, joined with the identifier; unresolved when empty or relative.
std::optional<std::filesystem::path> joined(const char* base, const std::string& identifier) {
  if (base == nullptr || base[0] != '/') return std::nullopt;
  return std::filesystem::path(base) / identifier;
}

}  // namespace

// ---- window handle ---------------------------------------------------------------

GtkWindowHandle::GtkWindowHandle(std::string label, GtkWindow* window,
                                 std::shared_ptr<desktop::MainLoop> loop,
                                 std::shared_ptr<LauncherEntry> launcher)
    : label_(std::move(label)),
      window_(window),
      loop_(std::move(loop)),
      launcher_(std::move(launcher)) {}

bool GtkWindowHandle::close() {
  if (!alive_) return false;
  // The close request goes through the window's delete-event like a user's close.
  loop_->post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->alive_) return;
    // A window never shown (restored hidden) has no native window yet, and GTK drops a close
    // request of such a window: give it one first.
    gtk_widget_realize(GTK_WIDGET(self->window_));
    gtk_window_close(self->window_);
  });
  return true;
}

std::optional<std::string> GtkWindowHandle::set_taskbar_progress(
    std::optional<desktop::TaskbarState> state, std::optional<std::uint64_t> progress) {
  if (!alive_) return "window " + label_ + " is closed";
  desktop::TaskbarProgress now;
  {
    std::lock_guard lock(mutex_);
    if (state) taskbar_.state = *state;
    if (progress) taskbar_.progress = *progress;
    now = taskbar_;
  }
  if (launcher_) loop_->post([launcher = launcher_, now] { launcher->publish(now); });
  return std::nullopt;
}

desktop::TaskbarProgress GtkWindowHandle::taskbar_progress() const {
  std::lock_guard lock(mutex_);
  return taskbar_;
}

// ---- paths -------------------------------------------------------------------

std::optional<std::filesystem::path> GtkPaths::app_data_dir() const {
  return joined(g_get_user_data_dir(), identifier_);
}

// XDG keeps no roaming/local distinction: both are the user data folder.
std::optional<std::filesystem::path> GtkPaths::app_local_data_dir() const {
  return app_data_dir();
}

std::optional<std::filesystem::path> GtkPaths::app_config_dir() const {
  return joined(g_get_user_config_dir(), identifier_);
}

std::optional<std::filesystem::path> GtkPaths::music_dir() const {
  // Unresolved: the back end goes on along its own chain (USERPROFILE, then HOME).
  const char* music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
  if (music != nullptr && music[0] == '/') return std::filesystem::path(music);
  return std::nullopt;
}

// Next to the executable in the build tree; <prefix>/share/<identifier> when installed.
std::optional<std::filesystem::path> GtkPaths::resource_dir() const {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const auto dir = exe.parent_path();
  if (dir.filename() == "bin") {
    const auto installed = dir.parent_path() / "share" / identifier_;
    if (std::filesystem::is_directory(installed, ec)) return installed;
  }
  return dir;
}

std::filesystem::path GtkPaths::temp_dir() const {
  return g_get_tmp_dir();
}

std::filesystem::path GtkPaths::current_dir() const {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path("/") : dir;
}

std::optional<std::string> GtkPaths::env(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// ---- notifications -----------------------------------------------------------

void LibnotifyNotifier::notify(std::string_view title, std::string_view body) {
  std::thread([app = app_name_, icon = icon_name_, title = std::string(title),
               body = std::string(body)] {
    static std::mutex init_mutex;
    {
      std::lock_guard lock(init_mutex);
      if (!notify_is_initted() && !notify_init(app.c_str())) return;
    }
    NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), icon.c_str());
    GError* error = nullptr;
    if (!notify_notification_show(note, &error)) g_clear_error(&error);  // no service: dropped
    g_object_unref(note);
  }).detach();
}

// ---- folders -------------------------------------------------------------------

std::optional<std::string> GioFolderOpener::open_folder(const std::filesystem::path& folder) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(folder).c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error->message;
    g_clear_error(&error);
    return text;
  }
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!launched) {
    std::string text = error != nullptr ? error->message : "no application opens folders";
    g_clear_error(&error);
    return text;
  }
  return std::nullopt;
}

}  // namespace corvantis::shell
