#pragma once

// What the back end needs of the platform it runs on: small interfaces that the GTK shell
// implements and the headless tests fake. Nothing here names a toolkit type.
//
// Threads: every method may be called from any thread unless its comment says otherwise.
// Implementations that must touch the window system post the work to the main loop
// themselves (MainLoop::post) and return at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantis::desktop {

// Runs work on the thread that owns the window system, in the order it was posted.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  virtual void post(std::function<void()> work) = 0;
};

// Page-ward events. `payload_json` is JSON text ("null" for no payload).
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every listener of the event, application-wide and window-scoped alike.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // To the listeners of one window only (those registered through its window bridge).
  virtual void emit_to(std::string_view window_label, std::string_view event,
                       std::string payload_json) = 0;
};

// A progress channel that the page created and passed as a command argument. Messages
// are delivered in the order sent, and all those sent before a call's reply arrive
// before that reply.
class Channel {
 public:
  virtual ~Channel() = default;
  // `message_json` is one JSON value. Fails (false) once the page is gone.
  virtual bool send(std::string message_json) = 0;
};

// The taskbar indicator of one window. Kept in memory per window; tests read it back.
enum class TaskbarState { None, Normal, Paused, Error };

struct TaskbarProgress {
  TaskbarState state = TaskbarState::None;
  std::uint64_t progress = 0;
};

// One window of the shell, as a command or the close handling sees it.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  // Asks the window to close; the request goes through the close handling again.
  // Returns false when the window is already gone.
  virtual bool close() = 0;
  // Sets the indicator; an absent state or progress leaves that part unchanged.
  // Fails with the shell's text when the window can no longer take the request.
  virtual std::optional<std::string> set_taskbar_progress(
      std::optional<TaskbarState> state, std::optional<std::uint64_t> progress) = 0;
  virtual TaskbarProgress taskbar_progress() const = 0;
};

// Folders the platform knows. An absent value means the platform could not resolve it.
class Paths {
 public:
  virtual ~Paths() = default;
  // Per-user application data folder joined with the identifier ("library.db" lives here).
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
  // Per-user local application data folder joined with the identifier.
  virtual std::optional<std::filesystem::path> app_local_data_dir() const = 0;
  // Per-user configuration folder joined with the identifier (window state).
  virtual std::optional<std::filesystem::path> app_config_dir() const = 0;
  // The user's "Music" folder as the desktop names it; nothing is created.
  virtual std::optional<std::filesystem::path> music_dir() const = 0;
  // The folder of the application's resources (next to the executable when run from
  // the build tree, the installed data folder otherwise).
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  virtual std::filesystem::path temp_dir() const = 0;
  virtual std::filesystem::path current_dir() const = 0;
  // An environment variable as bytes; absent when unset.
  virtual std::optional<std::string> env(std::string_view name) const = 0;
};

// Desktop notifications. A missing notification service is not an error the caller sees.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(std::string_view title, std::string_view body) = 0;
};

// The files the loopback media server may serve: only those the library knows (sources
// and outputs that commands returned, files the user picked). Never any path asked for.
class MediaAccess {
 public:
  virtual ~MediaAccess() = default;
  // Lets the media server serve this file (display path form, as commands return it).
  virtual void allow(const std::string& path) = 0;
  virtual bool is_allowed(const std::string& path) const = 0;
};

// Native dialogs, shown without holding anyone up: the call returns at once, and `done`
// runs once with the user's answer when the dialog closes (on the main thread in the
// shell). Everything else goes on while a dialog is open.
class Dialogs {
 public:
  using FilesChosen = std::function<void(std::vector<std::string> paths)>;
  using FolderChosen = std::function<void(std::optional<std::string> folder)>;

  virtual ~Dialogs() = default;
  // Several files; empty when nothing was chosen. `owner` may be null.
  virtual void pick_files(std::shared_ptr<WindowHandle> owner, std::string_view title,
                          FilesChosen done) = 0;
  // One folder, or nothing.
  virtual void pick_folder(std::shared_ptr<WindowHandle> owner, std::string_view title,
                           std::optional<std::string> initial_dir, FolderChosen done) = 0;
};

// Opens a folder in the desktop's file manager without waiting for it. Never a shell.
class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  // Returns an error text when the folder could not be handed over.
  virtual std::optional<std::string> open_folder(const std::filesystem::path& folder) = 0;
};

// Everything the shell hands the back end once at start-up. Members are never replaced.
struct Platform {
  std::shared_ptr<MainLoop> main_loop;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<Paths> paths;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<MediaAccess> media;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<FolderOpener> folders;
};

}  // namespace corvantis::desktop
