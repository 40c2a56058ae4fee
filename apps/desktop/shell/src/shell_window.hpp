#pragma once

// The inside of one shell window, shared by the files of the shell's concerns (shell.hpp
// names them). Main thread only, except where a member says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message_pieces.hpp"
#include "shell.hpp"

namespace corvantis::shell {

// What page-ward work needs of a window's page; shared with channels on any thread.
struct Shell::Page {
  std::string label;
  WebKitWebView* view = nullptr;             // main thread only; null once destroyed
  std::atomic<std::uint64_t> generation{0};  // bumped at every committed load
  std::atomic<bool> alive{true};
  MessagePieces pieces;          // long replies and requests on their way, of the current load
  gint64 last_piece_us = 0;      // main thread only: when the page last posted a piece of a message
  std::uint64_t last_later = 0;  // main thread only: the number of the last message taken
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

// Where the shell's own resources (bridge script, icons) live in the GResource bundle.
inline constexpr const char* kShellRoot = "/app/corvantis/shell";

// `text` as a JSON string literal.
std::string json_string(std::string_view text);

// asset_scheme.cpp: the shell's GResource bundle (once), a text file from it, and the
// corvantis:// scheme answered from `assets` (which must outlive the context).
void register_shell_resources();
std::string resource_text(const std::string& path);
void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets);

// navigation.cpp: the view's loads, new windows and web process end.
void connect_navigation(Shell::Window& window);

// drops.cpp: drags over the window and files dropped on it.
void connect_drops(Shell::Window& window);

// downloads.cpp: the page's downloads, each to a file of its own in the download folder.
void connect_downloads(WebKitWebContext* context);

// window_state_and_icon.cpp: the saved geometry applied before the first show, kept up
// to date while the window lives; the window's icon.
void restore_window_state(Shell::Window& window, const WindowState* saved);
void track_window_state(Shell::Window& window);
// Takes the window's state into `states` and writes them to `file` (none when empty).
void save_window_state(Shell::Window& window, WindowStates& states,
                       const std::filesystem::path& file);
void set_window_icon(GtkWindow* window);

// closing_task.cpp: the page's last work before it unloads (its last library save). Runs it and
// calls `then` once it has finished, or once the save has not moved for a bound (neither the
// page's pieces nor the back end's saves, Shell::library_saves_idle_us) or has not finished
// within a longer one; a window destroyed meanwhile skips `then`.
void finish_page_then(Shell::Window& window, std::function<void(Shell::Window&)> then);

// script_dialogs.cpp: the page's dialogs; "leave this page?" is answered while closing.
void connect_script_dialogs(Shell::Window& window);

}  // namespace corvantis::shell
