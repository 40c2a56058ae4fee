#pragma once

// The host program as a child process of a test: started on a data folder, spoken to over
// pipes one JSON line at a time, stopped by its PID.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvantis/audio_core/json.hpp"

namespace corvantis::host::testing {

using audio_core::JsonValue;

class HostProcess {
 public:
  // Starts the host on `data_dir` with `extra_args` after it, and waits for "host-ready".
  explicit HostProcess(const std::filesystem::path& data_dir,
                       const std::vector<std::string>& extra_args = {});
  // A host still running is killed (SIGKILL) and reaped.
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Sends a request and answers its id.
  std::uint64_t send(const std::string& command, const JsonValue& args = JsonValue::object());
  // Sends one line as it is.
  void send_line(const std::string& line);
  // The reply to `id`, waited for; a null value when none came within the bound.
  JsonValue reply(std::uint64_t id);
  // send, then reply.
  JsonValue call(const std::string& command, const JsonValue& args = JsonValue::object());
  // The value of a call that must succeed (the test fails otherwise).
  JsonValue value(const std::string& command, const JsonValue& args = JsonValue::object());

  // Every line written so far, each parsed.
  std::vector<JsonValue> lines();
  // Waits until a line from `from` on matches; its index, or none within the bound.
  std::optional<std::size_t> wait_for_line(const std::function<bool(const JsonValue&)>& match,
                                           std::size_t from = 0);
  // The payload of the first event `name`, waited for.
  std::optional<JsonValue> wait_for_event(const std::string& name);

  // Ends the host's standard input.
  void close_input();
  void signal(int signal_number);
  // Waits for the host to end: its exit status, 128 + the signal that ended it, or -1 when
  // it did not end within the bound.
  int wait_for_exit();

 private:
  void read_output(int fd);

  pid_t pid_ = -1;
  int input_ = -1;
  std::uint64_t next_id_ = 1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<JsonValue> lines_;  // guarded by `mutex_`
  bool output_ended_ = false;     // guarded by `mutex_`
  std::optional<int> exit_status_;
};

}  // namespace corvantis::host::testing
