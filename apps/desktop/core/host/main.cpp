// `corvantis-host`: the desktop back end without a window system, for tests. It starts the
// back end as the program does (the same database, command table, job session, early
// restore and close handling) and speaks one JSON message a line over standard input and
// output instead of a page bridge (README.md). Built only with the test-only commands.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "corvantis/desktop/backend.hpp"
#include "corvantis/desktop/media_allow_list.hpp"
#include "corvantis/desktop/processing.hpp"
#include "corvantis/desktop/startup.hpp"
#include "corvantis/desktop/work_queue.hpp"
#include "host_close.hpp"
#include "host_platform.hpp"
#include "protocol_lines.hpp"
#include "requests.hpp"
#include "termination_signals.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace {

using namespace corvantis;
using namespace corvantis::host;

constexpr std::chrono::seconds kPendingJobsBound{5};
constexpr int kStartFailed = 101;
constexpr int kUsage = 2;

constexpr std::string_view kUsageText =
    "usage: corvantis-host --data-dir DIR [--music-dir DIR] [--drain-deadline-ms N]\n";

// Ends the process without running static destructors while worker threads may still be
// alive (the job pool, the threads of the host).
[[noreturn]] void finish(int exit_code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(exit_code);
}

struct HostOptions {
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> music_dir;
  // How long a close's drain waits for running work before it says so; the program's by
  // default. Tests shorten it to see the delayed close without waiting for it.
  desktop::CloseOptions close;
};

std::optional<std::chrono::milliseconds> milliseconds_from(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return std::chrono::milliseconds(value);
}

std::optional<HostOptions> parse_options(int argc, char** argv) {
  HostOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (flag == "--data-dir" && !value.empty()) {
      options.data_dir = std::filesystem::absolute(value);
    } else if (flag == "--music-dir" && !value.empty()) {
      options.music_dir = std::filesystem::absolute(value);
    } else if (auto deadline = milliseconds_from(value);
               flag == "--drain-deadline-ms" && deadline) {
      options.close.drain_deadline = *deadline;
    } else {
      return std::nullopt;
    }
  }
  if (options.data_dir.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<HostOptions> options = parse_options(argc, argv);
  if (!options) {
    std::fputs(kUsageText.data(), stderr);
    return kUsage;
  }
  // Before any thread starts: the signals go to their watcher only, and a client that stops
  // reading only loses the lines.
  block_termination_signals();
  ::signal(SIGPIPE, SIG_IGN);

  auto loop = std::make_shared<desktop::WorkQueue>();
  auto out = std::make_shared<LineWriter>(STDOUT_FILENO);
  auto paths = std::make_shared<HostPaths>(
      options->data_dir, options->music_dir.value_or(options->data_dir / "Music"));
  auto preview = desktop::new_preview_state();
  desktop::Platform platform;
  platform.main_loop = loop;
  platform.events = std::make_shared<EventLines>(out);
  platform.paths = paths;
  platform.notifier = std::make_shared<QuietNotifier>();
  platform.media = std::make_shared<desktop::MediaAllowList>();
  platform.dialogs = std::make_shared<NothingChosenDialogs>(loop);
  platform.folders = std::make_shared<NoFileManager>();
  auto started = desktop::start_backend(std::move(platform), std::move(preview));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    finish(kStartFailed);
  }
  auto backend = std::move(*started);

  // Kept for the life of the process (it ends with _exit).
  static HostClose closing(*loop, out, options->close);
  static desktop::WorkQueue session_calls;
  auto window = std::make_shared<HostWindow>(loop, [] { closing.request(); });
  static RequestIntake intake(backend, window, out, session_calls);
  closing.attach(backend, window, [] { return intake.quiet_for(); });
  out->write_line(event_line("host-ready", "{\"pid\":" + std::to_string(::getpid()) + "}"));

  std::thread([] { session_calls.run(); }).detach();
  std::thread([loop] {
    intake.read_until_end(STDIN_FILENO, [loop] { loop->post([] { closing.input_ended(); }); });
  }).detach();
  watch_termination_signals([window] { window->close(); });

  loop->run();

  // The window has closed. No call is half made from here on; those on the saved library
  // already read are made, and work still in flight (a save, a converted-output row) gets a
  // bounded time to finish before the process ends.
  const std::lock_guard no_more_calls(intake.dispatching());
  session_calls.flush();
  desktop::wait_for_pending_jobs(*backend, kPendingJobsBound);
  finish(0);
}
