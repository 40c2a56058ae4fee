// Files dropped on the window from the desktop. WebKitGTK gives the page no file paths, so
// the drag is taken here (its data as a URI list) and the page gets the
// "corvantis://drag-enter", "-leave" and "-drop" events; the web view's own drop handling
// goes on as usual (a navigation it might start is refused by the navigation rules).
// Every local file of the drop is passed on: a path that is not valid UTF-8 goes as the text
// the back end keeps it behind, so the import reports it by name instead of losing it.

#include <string>
#include <utility>
#include <vector>

#include "shell_window.hpp"

namespace corvantis::shell {
namespace {

void emit_drop(Shell::Window& w) {
  // The page may load a dropped file into a player at once (a mixer deck), before its import
  // has made the library know it. Nothing is looked at here, on the window's thread (a file on a
  // share that does not answer would hold it): the media server opens regular files only.
  if (w.media) {
    for (const std::string& path : w.drag_paths) w.media->allow(path);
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
    gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);  // null: not a local file
    if (file != nullptr) paths.push_back(w.shell->dropped_path_text(file));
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

// Runs before the web view's own drop handling. The paths may still be on their way.
gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                      gpointer user_data) {
  auto& w = *static_cast<Shell::Window*>(user_data);
  w.drop_x = x;
  w.drop_y = y;
  w.pending_drop = context;
  if (w.drag == context) emit_drop(w);
  return FALSE;
}

}  // namespace

void connect_drops(Shell::Window& w) {
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data), &w);
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
}

}  // namespace corvantis::shell
