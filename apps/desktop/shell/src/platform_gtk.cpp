#include "platform_gtk.hpp"

#include <libnotify/notify.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

namespace corvantis::shell {
namespace {

// A folder from GLib, joined with the identifier; unresolved when empty or relative.
std::optional<std::filesystem::path> joined(const char* base, const std::string& identifier) {
  if (base == nullptr || base[0] != '/') return std::nullopt;
  return std::filesystem::path(base) / identifier;
}

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

// Runs `work` on the main loop and waits for its result; on the main thread itself it
// runs at once (a nested dialog loop keeps the window responsive).
template <typename T, typename Work>
T run_on_main(desktop::MainLoop& loop, Work work) {
  if (on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  loop.post([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
  return result.get();
}

GtkWindow* owner_window(const desktop::WindowHandle* owner) {
  const auto* handle = dynamic_cast<const GtkWindowHandle*>(owner);
  return handle != nullptr ? handle->gtk_window() : nullptr;
}

std::string filename_text(const char* filename) {
  return filename != nullptr ? filename : "";
}

}  // namespace

// ---- window handle ---------------------------------------------------------------

GtkWindowHandle::GtkWindowHandle(std::string label, GtkWindow* window,
                                 std::shared_ptr<desktop::MainLoop> loop)
    : label_(std::move(label)), window_(window), loop_(std::move(loop)) {}

bool GtkWindowHandle::close() {
  if (!alive_) return false;
  // The close request goes through the window's delete-event like a user's close.
  loop_->post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->alive_) gtk_window_close(self->window_);
  });
  return true;
}

std::optional<std::string> GtkWindowHandle::set_taskbar_progress(
    std::optional<desktop::TaskbarState> state, std::optional<std::uint64_t> progress) {
  if (!alive_) return "window " + label_ + " is closed";
  std::lock_guard lock(mutex_);
  if (state) taskbar_.state = *state;
  if (progress) taskbar_.progress = *progress;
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

// ---- dialogs -------------------------------------------------------------------

std::vector<std::string> GtkDialogs::pick_files(const desktop::WindowHandle* owner,
                                                std::string_view title) {
  return run_on_main<std::vector<std::string>>(*loop_, [owner, title = std::string(title)] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), owner_window(owner), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    GtkFileFilter* audio = gtk_file_filter_new();
    gtk_file_filter_set_name(audio, "Audio Files (*.wav;*.flac;*.mp3;*.aiff;*.m4a;*.aac)");
    for (const char* ext : {"wav", "aif", "aiff", "flac", "mp3", "m4a", "aac"}) {
      // Case-insensitive: one pattern per letter case would miss mixed forms.
      std::string pattern = "*.";
      for (const char* c = ext; *c != '\0'; ++c) {
        pattern += std::string("[") + *c + static_cast<char>(g_ascii_toupper(*c)) + "]";
      }
      gtk_file_filter_add_pattern(audio, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, audio);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All Files (*.*)");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
    std::vector<std::string> paths;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = files; it != nullptr; it = it->next) {
        paths.push_back(filename_text(static_cast<const char*>(it->data)));
      }
      g_slist_free_full(files, g_free);
    }
    g_object_unref(dialog);
    return paths;
  });
}

std::optional<std::string> GtkDialogs::pick_folder(const desktop::WindowHandle* owner,
                                                   std::string_view title,
                                                   std::optional<std::string> initial_dir) {
  return run_on_main<std::optional<std::string>>(
      *loop_, [owner, title = std::string(title), initial_dir] {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(title.c_str(), owner_window(owner),
                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        if (initial_dir) gtk_file_chooser_set_current_folder(chooser, initial_dir->c_str());
        std::optional<std::string> folder;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
          char* name = gtk_file_chooser_get_filename(chooser);
          if (name != nullptr) folder = std::string(name);
          g_free(name);
        }
        g_object_unref(dialog);
        return folder;
      });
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
