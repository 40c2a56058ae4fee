#pragma once

// One running instance per user: a lock file held with flock and a UNIX socket beside it,
// in the runtime folder ($XDG_RUNTIME_DIR, else a private 0700 folder of our own in the
// temporary folder). A second start finds the lock taken, hands its activation token to
// the running instance over the socket and ends. Works without a session bus.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvantis::shell {

class SingleInstance {
 public:
  enum class Role {
    Primary,    // we hold the lock and listen
    HandedOver  // another instance runs and was asked to come forward
  };

  // Claims the instance. Primary: the lock is held (and the PID written into the lock
  // file) and the socket listens. HandedOver: the token was sent to the running instance.
  // Any other failure (no usable folder) is reported in `error` and the start goes on as
  // Primary without a hand-over channel.
  static std::unique_ptr<SingleInstance> claim(std::string_view identifier,
                                               const std::string& activation_token,
                                               std::string* error);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }

  // Primary only: watches the socket on the default main context; `on_activate` runs on
  // the main thread once per second start, with the token it passed (may be empty).
  void watch(std::function<void(const std::string& token)> on_activate);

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
