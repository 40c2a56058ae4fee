#pragma once

// The application's progress in the taskbar or dock, as docks on Linux read it: the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus, for the desktop
// file "application://<identifier>.desktop", with "progress" (0 to 1), "progress-visible"
// and "urgent" (the error state). GNOME's docks and KDE's task manager show it. Without a
// session bus nothing is sent and nothing fails; no bus is ever started for it.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "corvantis/desktop/platform.hpp"

namespace corvantis::shell {

// The signal's properties for one indicator state.
struct LauncherProperties {
  double progress = 0;  // the percentage as a fraction, at most 1
  bool progress_visible = false;
  bool urgent = false;
};
LauncherProperties launcher_properties(const desktop::TaskbarProgress& state);

class LauncherEntry final : public std::enable_shared_from_this<LauncherEntry> {
 public:
  explicit LauncherEntry(std::string identifier);
  ~LauncherEntry();
  LauncherEntry(const LauncherEntry&) = delete;
  LauncherEntry& operator=(const LauncherEntry&) = delete;

  // Main thread. Sends the state; while the bus connection is being made, the latest state
  // waits and goes out once it is there.
  void publish(const desktop::TaskbarProgress& state);

 private:
  void send();
  std::string app_uri_;
  GDBusConnection* connection_ = nullptr;
  bool connecting_ = false;
  bool unavailable_ = false;
  desktop::TaskbarProgress latest_;
};

}  // namespace corvantis::shell
