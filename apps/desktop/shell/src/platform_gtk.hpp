#pragma once

// The platform interfaces of the back end, carried out with GLib, GTK, GIO and libnotify.

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "corvantis/desktop/platform.hpp"
#include "main_loop.hpp"
#include "taskbar_progress.hpp"

namespace corvantis::shell {

// One GTK window as the back end sees it. The GtkWindow pointer is for the main thread
// only; everything else may be used from any thread.
class GtkWindowHandle final : public desktop::WindowHandle,
                              public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  // `launcher` (may be null) shows the taskbar indicator on the desktop.
  GtkWindowHandle(std::string label, GtkWindow* window, std::shared_ptr<desktop::MainLoop> loop,
                  std::shared_ptr<LauncherEntry> launcher);
  std::string label() const override { return label_; }
  bool close() override;
  std::optional<std::string> set_taskbar_progress(std::optional<desktop::TaskbarState> state,
                                                  std::optional<std::uint64_t> progress) override;
  desktop::TaskbarProgress taskbar_progress() const override;

  // Main thread only: the window while it exists, else null.
  GtkWindow* gtk_window() const { return alive_ ? window_ : nullptr; }
  void mark_gone() { alive_ = false; }

 private:
  std::string label_;
  GtkWindow* window_;
  std::shared_ptr<desktop::MainLoop> loop_;
  std::shared_ptr<LauncherEntry> launcher_;
  std::atomic<bool> alive_{true};
  mutable std::mutex mutex_;
  desktop::TaskbarProgress taskbar_;
};

class GtkPaths final : public desktop::Paths {
 public:
  explicit GtkPaths(std::string identifier) : identifier_(std::move(identifier)) {}
  std::optional<std::filesystem::path> app_data_dir() const override;
  std::optional<std::filesystem::path> app_local_data_dir() const override;
  std::optional<std::filesystem::path> app_config_dir() const override;
  std::optional<std::filesystem::path> music_dir() const override;
  std::optional<std::filesystem::path> resource_dir() const override;
  std::filesystem::path temp_dir() const override;
  std::filesystem::path current_dir() const override;
  std::optional<std::string> env(std::string_view name) const override;

 private:
  std::string identifier_;
};

// libnotify under the product name. No notification service (no session bus, no
// daemon) is not an error anyone sees; the message goes out from a thread of its own so
// a slow bus never holds up the caller.
class LibnotifyNotifier final : public desktop::Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name, std::string icon_name)
      : app_name_(std::move(app_name)), icon_name_(std::move(icon_name)) {}
  void notify(std::string_view title, std::string_view body) override;

 private:
  std::string app_name_;
  std::string icon_name_;
};

// The desktop's default handler for folders, given a file:// URI through GIO.
class GioFolderOpener final : public desktop::FolderOpener {
 public:
  std::optional<std::string> open_folder(const std::filesystem::path& folder) override;
};

}  // namespace corvantis::shell
