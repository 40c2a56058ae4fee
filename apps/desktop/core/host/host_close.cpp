/*
 * Runs the window's close: request asks the back end through handle_window_event, and once the
 * window is let go it either ends at once (the input is already over) or writes the closing event
 * and starts a detached watcher thread. end runs its body at most once, through the atomic ended_
 * flag, so the watcher's posted call and input_ended cannot both mark the window gone and stop the
 * loop. request does nothing until attach has given it a back end.
 */
#include "host_close.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::host {
namespace {

// As the program waits for its page's last save: while the save moves, within a bound.
constexpr std::chrono::seconds kSilenceBound{10};
constexpr std::chrono::seconds kWholeBound{60};
constexpr std::chrono::milliseconds kCheckEvery{250};

}  // namespace

void HostClose::attach(std::shared_ptr<desktop::Backend> backend,
                       std::shared_ptr<HostWindow> window, QuietFor requests_quiet_for) {
  backend_ = std::move(backend);
  window_ = std::move(window);
  requests_quiet_for_ = std::move(requests_quiet_for);
}

void HostClose::request() {
  if (let_go_ || !backend_) return;
  if (!desktop::handle_window_event(*backend_, window_, options_)) return;
  let_go_ = true;
  if (input_ended_) return end();
  out_->write_line(event_line(kWindowClosingEvent, "null"));
  watch_closing_turn();
}

void HostClose::input_ended() {
  input_ended_ = true;
  if (let_go_) return end();
  request();
}

void HostClose::end() {
  if (ended_.exchange(true)) return;
  window_->mark_gone();
  loop_.stop();
}

void HostClose::watch_closing_turn() {
  std::thread([this] {
    const auto begun = std::chrono::steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(kCheckEvery);
      if (ended_) return;
      const auto still =
          std::min(requests_quiet_for_(), desktop::library_saves_idle_for(*backend_));
      const auto whole = std::chrono::steady_clock::now() - begun;
      // The smaller quiet time decides: with requests quiet 12 s but a save idle only 3 s, still
      // is 3 s and the wait goes on, so it ends only when both reach 10 s or 60 s have passed in
      // all.
      if (still < kSilenceBound && whole < kWholeBound) continue;
      std::fprintf(stderr,
                   "The client's last save did not finish within %.1f s; going on without "
                   "waiting for it\n",
                   std::chrono::duration<double>(whole).count());
      std::fflush(stderr);
      loop_.post([this] { end(); });
      return;
    }
  }).detach();
}

}  // namespace corvantis::host
