// The `corvantis` executable: build identity, single instance, the application context
// built on a thread of its own, then GTK, the main window, the database and the loop.

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"
#include "corvantis/desktop/backend.hpp"
#include "corvantis/desktop/media_allow_list.hpp"
#include "corvantis/desktop/processing.hpp"
#include "corvantis/desktop/startup.hpp"
#include "file_pickers.hpp"
#include "identity.hpp"
#include "main_loop.hpp"
#include "media_server.hpp"
#include "platform_gtk.hpp"
#include "shell.hpp"
#include "single_instance.hpp"
#include "taskbar_progress.hpp"
#include "termination_signals.hpp"

namespace {

using namespace corvantis;
using namespace corvantis::shell;

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr std::chrono::seconds kPendingJobsBound{5};
constexpr int kStartFailed = 101;

// Ends the process without running static destructors while worker threads may still
// be alive (the media server, the job pool).
[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

struct AppContext {
  AssetTable assets;
};

void* build_context(void* out) {
  static_cast<AppContext*>(out)->assets = AssetTable::build();
  return nullptr;
}

// The configuration and the embedded front end, built on a thread with an 8 MiB stack.
AppContext build_app_context() {
  AppContext context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    finish(kStartFailed);
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (context.assets.empty()) {
    std::fprintf(stderr,
                 "the generated application context failed during its creation: the embedded "
                 "front end is missing\n");
    finish(kStartFailed);
  }
  return context;
}

std::string activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

// A folder of ours, or, when the platform cannot name one, "Corvantis" in the temporary
// folder once it is shown to be private to this user; else nothing.
std::filesystem::path or_private_temp(const std::optional<std::filesystem::path>& dir,
                                      const desktop::Paths& paths) {
  if (dir) return *dir;
  auto fallback = paths.temp_dir() / "Corvantis";
  return desktop::ensure_private_dir(fallback) ? fallback : std::filesystem::path();
}

// Builds the main window, opens the database and the back end, shows the window.
// Does not return on failure: the start is abandoned with status 101.
struct Running {
  std::shared_ptr<Shell> shell;
  std::shared_ptr<desktop::Backend> backend;
};

Running setup_app(AppContext context, bool automation,
                  std::shared_ptr<desktop::PreviewState> preview) {
  auto loop = std::make_shared<GtkMainLoop>();
  auto paths = std::make_shared<GtkPaths>(kIdentifier);
  auto media = std::make_shared<desktop::MediaAllowList>();
  auto notifier = std::make_shared<LibnotifyNotifier>(kProductName, kIdentifier);

  std::string media_error;
  // Kept for the life of the process (it ends with _exit).
  static std::unique_ptr<MediaServer> server = MediaServer::start(media, kAppOrigin, &media_error);
  if (!server) {
    std::fprintf(stderr, "The media server did not start (%s); local playback is unavailable\n",
                 media_error.c_str());
  }

  ShellOptions options;
  options.automation = automation;
  options.media_base = server ? server->url_for("") : "";
  options.media = media;
  if (auto dir = or_private_temp(paths->app_config_dir(), *paths); !dir.empty()) {
    options.window_state_file = dir / ".window-state.json";
  }
  if (auto dir = or_private_temp(paths->app_data_dir(), *paths); !dir.empty()) {
    options.web_data_dir = dir / "webview";
    const char* cache = g_get_user_cache_dir();
    options.web_cache_dir = (cache != nullptr && cache[0] == '/')
                                ? std::filesystem::path(cache) / kIdentifier
                                : dir / "cache";
  }

  auto launcher = std::make_shared<LauncherEntry>(kIdentifier);
  auto shell =
      std::make_shared<Shell>(std::move(context.assets), options, loop, notifier, launcher);

  desktop::Platform platform;
  platform.main_loop = loop;
  platform.events = shell;
  platform.paths = paths;
  platform.notifier = notifier;
  platform.media = media;
  platform.dialogs = std::make_shared<GtkDialogs>(loop);
  platform.folders = std::make_shared<GioFolderOpener>();
  // The saved library is restored while the web view starts; the page takes it when it asks.
  auto started = desktop::start_backend(std::move(platform), std::move(preview));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    finish(kStartFailed);
  }
  auto backend = std::move(*started);
  shell->build_window(kMainWindow);
  shell->start(backend);
  return {shell, backend};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv, argv + argc);
  const desktop::CliOptions cli = desktop::parse_cli(args);
  if (cli.print_identity) {
    const std::string line = desktop::build_identity_line(desktop::current_build_identity());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);  // a failure changes nothing: the status stays 0
    return 0;
  }

  // A second start hands over to the running instance and ends here, before GTK and the
  // database.
  std::string instance_error;
  auto instance = SingleInstance::claim(kIdentifier, activation_token(), &instance_error);
  if (instance->role() == SingleInstance::Role::HandedOver) {
    if (!instance_error.empty()) std::fprintf(stderr, "%s\n", instance_error.c_str());
    return 0;
  }
  if (!instance_error.empty()) {
    std::fprintf(stderr, "Single-instance hand-over is unavailable: %s\n", instance_error.c_str());
  }

  auto preview = desktop::new_preview_state();
  AppContext context = build_app_context();

  g_set_prgname(kIdentifier);
  g_set_application_name(kProductName);
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "error while running Corvantis desktop application: cannot open display %s\n",
                 display != nullptr ? display : "(none set)");
    finish(kStartFailed);
  }

  Running app = setup_app(std::move(context), cli.automation, std::move(preview));
  instance->watch([shell = app.shell](const std::string& token) {
    const bool taken = shell->take_activation(token);
    if (!taken) std::fputs("A new start waits until this instance has closed\n", stderr);
    return taken;
  });
  route_termination_signals([shell = app.shell] { shell->request_close(); });
  gtk_main();
  // The last window has closed: a new start now waits for this process to end.
  instance->stop_listening();

  // Work still in flight (an unload-time save, a converted-output row) gets a bounded
  // time to finish before the process ends; the page's last messages are read first. A
  // repeated signal still ends it at once meanwhile.
  app.shell->finish_messages();
  if (!desktop::wait_for_pending_jobs(*app.backend, std::chrono::milliseconds(0))) {
    std::fprintf(stderr, "Waiting up to %lld s for work in flight\n",
                 static_cast<long long>(kPendingJobsBound.count()));
    std::fflush(stderr);
    desktop::wait_for_pending_jobs(*app.backend, kPendingJobsBound);
  }
  finish(0);
}
