#pragma once

// One running instance per user: a lock file held with flock and a UNIX socket beside it,
// in the runtime folder ($XDG_RUNTIME_DIR, else a private 0700 folder of our own in the
// temporary folder). A second start finds the lock taken and hands its activation token to
// the running instance over the socket. The running instance answers "ok" when it brought
// its window forward, or "closing" when it is on its way out; then, and whenever no answer
// comes, the new start waits for the lock and becomes the running instance itself. Works
// without a session bus.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvantis::shell {

// How long a second start waits for an instance that is closing (or does not answer)
// before it gives up.
inline constexpr std::chrono::seconds kWaitForRunningInstance{60};

class SingleInstance {
 public:
  enum class Role {
    Primary,    // we hold the lock and listen
    HandedOver  // another instance runs and brought its window forward
  };

  // Claims the instance. Primary: the lock is held (and the PID written into the lock
  // file) and the socket listens. HandedOver: the running instance took the token. Any
  // other failure (no usable folder, an instance that neither answers nor ends within
  // `wait`) is reported in `error`; the first starts as Primary without a hand-over channel,
  // the second ends as HandedOver.
  static std::unique_ptr<SingleInstance> claim(
      std::string_view identifier, const std::string& activation_token, std::string* error,
      std::chrono::milliseconds wait = kWaitForRunningInstance);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }

  // Primary only: watches the socket on the default main context. `on_activate` runs on
  // the main thread once per second start, with the token it passed (may be empty), and
  // answers whether the window came forward (false: this instance is closing). A
  // connection is read as its bytes come, never waited for; one that does not finish its
  // message within a bound is dropped.
  void watch(std::function<bool(const std::string& token)> on_activate);
  // Stops taking hand-overs (the last window has closed): a new start no longer reaches
  // this process and waits for its lock instead. The lock is held until the process ends.
  void stop_listening();

  struct Watch;

 private:
  SingleInstance() = default;
  Role role_ = Role::Primary;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::unique_ptr<Watch> watch_;
};

// The folder for the lock and the socket.
std::filesystem::path runtime_dir(std::string* error);

}  // namespace corvantis::shell
