#pragma once

// The close of the host's window, as the program closes its window. A close request (a
// termination signal, the end of the client's input, the back end's own second request after a
// drain) asks the back end first; once it lets the window go, the client gets its page's closing
// turn, as the program gives its page the turn to send its last save: the host writes
// {"event":"host-window-closing","payload":null} and goes on answering until the client ends its
// input, or until 10 s pass without a request or a library save at work, or 60 s in all. Then
// the main loop ends. A close that comes from the end of the input has had its turn already.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "corvantis/desktop/backend.hpp"
#include "corvantis/desktop/close_handling.hpp"
#include "host_platform.hpp"
#include "protocol_lines.hpp"
#include "work_queue.hpp"

namespace corvantis::host {

inline constexpr std::string_view kWindowClosingEvent = "host-window-closing";

class HostClose {
 public:
  using QuietFor = std::function<std::chrono::steady_clock::duration()>;

  HostClose(WorkQueue& loop, std::shared_ptr<LineWriter> out, desktop::CloseOptions options)
      : loop_(loop), out_(std::move(out)), options_(std::move(options)) {}
  // `requests_quiet_for`: how long ago the client's last request came.
  void attach(std::shared_ptr<desktop::Backend> backend, std::shared_ptr<HostWindow> window,
              QuietFor requests_quiet_for);

  // On the main loop: a close request of the window.
  void request();
  // On the main loop: the client's input has ended.
  void input_ended();

 private:
  void watch_closing_turn();
  void end();

  WorkQueue& loop_;
  std::shared_ptr<LineWriter> out_;
  desktop::CloseOptions options_;
  std::shared_ptr<desktop::Backend> backend_;
  std::shared_ptr<HostWindow> window_;
  QuietFor requests_quiet_for_;
  bool let_go_ = false;       // the back end let the window go
  bool input_ended_ = false;  // the client's input has ended
  std::atomic<bool> ended_{false};
};

}  // namespace corvantis::host
