#pragma once

// The GTK side of the application: the main window with its web view and the hooks that
// tie it to the back end. Each concern lives in a file named for it:
//   asset_scheme.cpp        the corvantis:// scheme serving the embedded front end
//   page_bridge.cpp         commands, replies, events and channels between page and back end
//   navigation.cpp          which loads the view may make; links for the user's browser
//   drops.cpp               files dropped on the window, handed to the page
//   downloads.cpp           where the page's downloads are stored
//   window_state_and_icon.cpp  geometry kept across runs, the window's icon
//   script_dialogs.cpp      the page's own dialogs while the window closes
//   close_handling.cpp      the close request, the page's last turn and the window's end
// Beside them: termination_signals.cpp (SIGTERM, SIGHUP, SIGINT as a close request),
// taskbar_progress.cpp (the dock's progress indicator), file_pickers.cpp (the dialogs).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "assets.hpp"
#include "corvantis/desktop/backend.hpp"
#include "corvantis/desktop/platform.hpp"
#include "identity.hpp"
#include "main_loop.hpp"
#include "platform_gtk.hpp"
#include "taskbar_progress.hpp"
#include "window_state.hpp"

namespace corvantis::shell {

class MessageIntake;

struct ShellOptions {
  bool automation = false;  // a web driver may attach (--automation)
  std::string media_base;   // fileUrl prefix: "http://127.0.0.1:<port>/<token>/media?path="
  std::filesystem::path window_state_file;
  std::filesystem::path web_data_dir;  // the web view's storage (local storage)
  std::filesystem::path web_cache_dir;
  // Files dropped on a window are the user's choice, like picked files: playable at once.
  std::shared_ptr<desktop::MediaAccess> media;
};

class Shell final : public desktop::EventSink {
 public:
  Shell(AssetTable assets, ShellOptions options, std::shared_ptr<GtkMainLoop> loop,
        std::shared_ptr<desktop::Notifier> notifier, std::shared_ptr<LauncherEntry> launcher);
  ~Shell() override;

  // Builds the window of `entry` with its web view, restores its state; not shown yet.
  void build_window(const WindowEntry& entry);
  // After the database has opened: commands can now be answered. Shows the windows and
  // loads their pages.
  void start(std::shared_ptr<desktop::Backend> backend);
  // Single-instance hand-over: shows, unminimizes and focuses "main", in that order, and
  // answers true. False when the application is on its way out (a close was decided, or the
  // window is gone): the new start then waits for this process to end instead.
  bool take_activation(const std::string& activation_token);
  // A close request for every window, as from its close button (termination signals).
  void request_close();

  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view window_label, std::string_view event,
               std::string payload_json) override;

  // Returns once every page message received so far has been read and its call made (a
  // page's last library save among them), so the work they started can be waited for.
  void finish_messages();

  // The text the page gets for a dropped path (the back end keeps what it stands for).
  std::string dropped_path_text(std::string native_path);

  // How long, in microseconds, the back end's library saves have had nothing to do: 0 while
  // one is stored or waits its turn, G_MAXINT64 before the first.
  gint64 library_saves_idle_us() const;

  // A page replaced by a new load (a reload) can no longer follow the batch it ran: its work
  // in flight is cancelled and its job session closed, as a restart leaves them, after the
  // messages it sent before; the new page can then start batches of its own.
  void end_replaced_page_batch();

  struct Window;
  struct Page;

 private:
  void on_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
  // A close request of the window: asks the back end, then lets the page close.
  void on_delete(Window& window);
  // After the page's last save: lets the page unload and the window end.
  void close_page(Window& window);
  void on_page_closed(Window& window);
  void on_destroy(Window& window);
  struct CloseBound {
    Shell* shell;
    std::string label;
    Window* window;
  };
  static gboolean close_bound_reached(gpointer data);
  static void before_unload_run(GObject* view, GAsyncResult* result, gpointer data);
  // Ends the window `bound` names, unless it has gone already.
  static void end_window(const CloseBound& bound);
  void send_event(Window& window, std::string_view event, const std::string& payload_json,
                  bool to_window_only);
  void connect_bridge(Window& window, WebKitUserContentManager* content);
  void connect_close_handling(Window& window);
  void allow_automation();

  AssetTable assets_;
  ShellOptions options_;
  std::shared_ptr<GtkMainLoop> loop_;
  std::shared_ptr<desktop::Notifier> notifier_;
  std::shared_ptr<LauncherEntry> launcher_;
  std::shared_ptr<desktop::Backend> backend_;
  // Makes the page's calls on the saved library; goes after the intake, which posts to it.
  std::unique_ptr<MessageIntake> session_intake_;
  std::unique_ptr<MessageIntake> intake_;  // reads page messages; goes before the back end
  WebKitWebContext* context_ = nullptr;
  WindowStates states_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
};

}  // namespace corvantis::shell
