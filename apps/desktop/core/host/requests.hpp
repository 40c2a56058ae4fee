#pragma once

// The host's standard input: one request a line, {"id":…,"command":"…","args":{…}}, read and
// answered in the order they came, as the program's page bridge answers its page's messages.
// The calls on the saved library are answered on a thread of their own, in their own order,
// as the program's bridge does, so that their timing against the other calls is the same.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "corvantis/desktop/backend.hpp"
#include "host_platform.hpp"
#include "protocol_lines.hpp"
#include "work_queue.hpp"

namespace corvantis::host {

inline constexpr std::string_view kUnknownLineText = "The host received a line it does not know";

// Whether a command works on the saved library and so keeps its place among the others that do:
// the same five as the program's bridge, and the test-only read of the stored rows.
bool is_session_command(std::string_view command);

class RequestIntake {
 public:
  RequestIntake(std::shared_ptr<desktop::Backend> backend, std::shared_ptr<HostWindow> window,
                std::shared_ptr<LineWriter> out, WorkQueue& session_calls)
      : backend_(std::move(backend)),
        window_(std::move(window)),
        out_(std::move(out)),
        session_calls_(session_calls) {}

  // Reads `fd` line by line and answers each request until the end of input, then calls
  // `at_end`. Each line is answered while `dispatching()` is held.
  void read_until_end(int fd, const std::function<void()>& at_end);
  // Answers one request line.
  void answer(const std::string& line);
  // Held while a line is answered: whoever holds it knows no call is half made.
  std::mutex& dispatching() { return dispatching_; }
  // How long ago the last line came (or the intake was made, before any).
  std::chrono::steady_clock::duration quiet_for() const;

 private:
  std::shared_ptr<desktop::Backend> backend_;
  std::shared_ptr<HostWindow> window_;
  std::shared_ptr<LineWriter> out_;
  WorkQueue& session_calls_;
  std::mutex dispatching_;
  std::atomic<std::chrono::steady_clock::rep> last_line_{
      std::chrono::steady_clock::now().time_since_epoch().count()};
};

}  // namespace corvantis::host
