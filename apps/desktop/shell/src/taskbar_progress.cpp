/*
 * Turns the indicator state into the LauncherEntry properties and emits them on the session bus,
 * connecting only on the first publish. publish keeps the latest state, then sends it at once over
 * an existing connection, waits while the connection is being made, or gives up for the life of
 * the entry when no bus is known or connecting failed. The bus callback holds only a weak pointer,
 * so an entry destroyed meanwhile lets go of the connection instead of using it.
 */
#include "taskbar_progress.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvantis::shell {
namespace {

constexpr const char* kObjectPath = "/app/corvantis/desktop/LauncherEntry";
constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

// A session bus this process may use without starting one: an address in the environment,
// or the user bus in the runtime folder. (GIO would otherwise try to launch a bus.)
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return false;
  struct stat info {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

LauncherProperties launcher_properties(const desktop::TaskbarProgress& state) {
  LauncherProperties properties;
  // The percentage becomes a fraction capped at 1: 42 gives 0.42, and 150 gives 1.0.
  properties.progress = std::min<double>(static_cast<double>(state.progress) / 100.0, 1.0);
  properties.progress_visible = state.state != desktop::TaskbarState::None;
  properties.urgent = state.state == desktop::TaskbarState::Error;
  return properties;
}

LauncherEntry::LauncherEntry(std::string identifier)
    : app_uri_("application://" + identifier + ".desktop") {}

LauncherEntry::~LauncherEntry() {
  if (connection_ != nullptr) g_object_unref(connection_);
}

void LauncherEntry::publish(const desktop::TaskbarProgress& state) {
  latest_ = state;
  // send() returns void, so this sends and returns in one statement.
  if (connection_ != nullptr) return send();
  // unavailable_ is never cleared, so after one failed attempt no later publish tries the bus
  // again.
  if (connecting_ || unavailable_) return;
  if (!session_bus_known()) {
    unavailable_ = true;
    return;
  }
  connecting_ = true;
  // weak_from_this yields a live pointer only when the entry is owned by a shared_ptr; the
  // callback takes ownership of this heap copy.
  auto* self = new std::weak_ptr<LauncherEntry>(weak_from_this());
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<LauncherEntry>> weak(
            static_cast<std::weak_ptr<LauncherEntry>*>(data));
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_finish(result, &error);
        const auto entry = weak->lock();
        if (!entry) {
          // The entry is gone, so the new connection is released here rather than leaked.
          if (connection != nullptr) g_object_unref(connection);
          g_clear_error(&error);
          return;
        }
        entry->connecting_ = false;
        if (connection == nullptr) {
          entry->unavailable_ = true;  // a bus that does not answer: nothing to show on
          g_clear_error(&error);
          return;
        }
        // The connection is owned from now on and released in the destructor.
        entry->connection_ = connection;
        entry->send();
      },
      self);
}

void LauncherEntry::send() {
  // latest_ may be newer than the state that started the connection; only the latest goes out.
  const LauncherProperties properties = launcher_properties(latest_);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "progress", g_variant_new_double(properties.progress));
  g_variant_builder_add(&builder, "{sv}", "progress-visible",
                        g_variant_new_boolean(properties.progress_visible));
  g_variant_builder_add(&builder, "{sv}", "urgent", g_variant_new_boolean(properties.urgent));
  GError* error = nullptr;
  // A null destination broadcasts the signal; g_variant_new ends the builder and takes its
  // contents.
  if (!g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, kInterface, "Update",
                                     g_variant_new("(sa{sv})", app_uri_.c_str(), &builder),
                                     &error)) {
    std::fprintf(stderr, "Taskbar progress not sent: %s\n", error->message);
    g_clear_error(&error);
  }
}

}  // namespace corvantis::shell
