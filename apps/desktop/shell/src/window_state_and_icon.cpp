// The window's geometry across runs (the file format is window_state.cpp): the saved state
// applied before the first show, kept up to date while the window lives and written when it
// closes; and the window's icon from the embedded bundle.

#include <algorithm>
#include <cstdio>
#include <string>

#include "shell_window.hpp"

namespace corvantis::shell {
namespace {

// A saved position counts only if the window overlaps some monitor by at least 64 by 64 pixels.
// For example, a window 800 wide at x = -700 leaves 100 pixels on a monitor starting at x = 0,
// which is enough, while at x = -760 only 40 remain. With no default display, nothing counts as on
// screen.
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

// Size and position are recorded only while the window is neither maximized nor fullscreen, so the
// stored geometry stays that of the restored window. Returning FALSE lets other handlers still see
// the event.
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

// Keeps the flags that on_configure reads to decide whether the current geometry is the restored
// window's.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer user_data) {
  auto& w = *static_cast<Shell::Window*>(user_data);
  w.state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w.state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

}  // namespace

// Starts from the entry's default size. A saved size replaces it only when both width and height
// are saved, and each is raised to the entry's minimum. The saved position is used only if
// on_some_monitor accepts it at the resulting size. Visibility is stored in restored_visible, not
// applied here.
void restore_window_state(Shell::Window& w, const WindowState* saved) {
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

// w's address is the user data of both handlers, so w must outlive the window's signals.
void track_window_state(Shell::Window& w) {
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
}

// No handler tracks visibility and decorations, so they are read from the widget at save time. The
// entry goes into states even when file is empty, which only skips the disk write.
void save_window_state(Shell::Window& w, WindowStates& states, const std::filesystem::path& file) {
  w.state.visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
  w.state.decorated = gtk_window_get_decorated(w.window);
  states[w.entry.label] = w.state;
  if (file.empty()) return;
  if (auto error = save_window_states(file, states)) {
    std::fprintf(stderr, "Failed to save the window state: %s\n", error->c_str());
  }
}

// Icons that fail to load from the bundle are skipped. The local list and its references are
// released after gtk_window_set_icon_list, which keeps its own.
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

}  // namespace corvantis::shell
