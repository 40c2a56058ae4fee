#pragma once

// The geometry of every window, kept across runs in ".window-state.json": all six kinds
// (size, position, maximized, visible, decorations, fullscreen). Read before the first
// show; written when a window closes, to a temporary file that then replaces the old one.
// A damaged file, or a damaged entry, is ignored: the window keeps its defaults.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace corvantis::shell {

struct WindowState {
  std::optional<int> width, height;  // logical pixels of the restored (not maximized) window
  std::optional<int> x, y;           // position of the restored window
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;  // by window label

// Missing, unreadable or damaged file: empty. Entries or fields of the wrong form are
// left out one by one.
WindowStates parse_window_states(const std::string& text);
std::string serialize_window_states(const WindowStates& states);

WindowStates load_window_states(const std::filesystem::path& file);
// Writes the whole table next to `file` under a temporary name, syncs it and renames it
// over `file`, creating the folder when missing. Returns an error text on failure (the
// old file is then left as it was).
std::optional<std::string> save_window_states(const std::filesystem::path& file,
                                              const WindowStates& states);

}  // namespace corvantis::shell
