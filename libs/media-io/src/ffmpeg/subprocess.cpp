/*
 * Starts a program as a child process with posix_spawn and then peeks at, waits for or kills it.
 * Each standard stream of the child is either /dev/null or a pipe whose parent end is kept in the
 * returned ChildProcess, while the child's end closes in the parent when spawn_child returns.
 * spawn_child ignores SIGPIPE in this process but restores it to its default in the child, gives
 * the child an empty signal mask, and starts it in a process group of its own, which kill_child
 * relies on.
 */
#include "ffmpeg/subprocess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

extern char** environ;

namespace corvantis::media_io::detail {

// call_once makes the handler change happen once across threads. From then on a write to a pipe
// whose reader has gone fails with EPIPE instead of ending this process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

namespace {

// Owns one file-actions object and destroys it only when its init succeeded. It is not copyable,
// so it is destroyed once.
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

std::error_code errno_code(int value) {
  return {value, std::system_category()};
}

// Sets up one standard stream of the child; `parent_end` receives our end of a pipe.
std::error_code plan_stdio(SpawnActions& actions, int target_fd, ChildStdio mode, bool child_reads,
                           UniqueFd& parent_end, UniqueFd& child_end) {
  // No pipe is made here, and `parent_end` is left as it was. Standard input opens /dev/null
  // read-only; output and error open it write-only.
  if (mode == ChildStdio::Null) {
    const int rc = posix_spawn_file_actions_addopen(actions.get(), target_fd, "/dev/null",
                                                    child_reads ? O_RDONLY : O_WRONLY, 0);
    return rc == 0 ? std::error_code{} : errno_code(rc);
  }
  int fds[2];
  // Both ends are close-on-exec, so they do not leak into this or any other child program; the
  // dup2 action gives the child its only copy, on `target_fd`.
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_os_error();
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // A child that reads (stdin) gets the read end and we keep the write end; for stdout and stderr
  // it is the other way round.
  child_end = child_reads ? std::move(read_end) : std::move(write_end);
  parent_end = child_reads ? std::move(write_end) : std::move(read_end);
  // dup2 in the child clears close-on-exec on the target descriptor only.
  const int rc = posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), target_fd);
  return rc == 0 ? std::error_code{} : errno_code(rc);
}

// An exit gives (true, its code), death by a signal gives (false, the signal), and anything else
// gives (false, 0).
ChildExit to_exit(int status) {
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {false, WTERMSIG(status)};
  return {false, 0};
}

}  // namespace

tl::expected<ChildProcess, std::error_code> spawn_child(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        ChildStdio in, ChildStdio out,
                                                        ChildStdio err) {
  ignore_sigpipe();
  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return tl::unexpected(errno_code(ENOMEM));

  // An ignored SIGPIPE would stay ignored across exec, so SETSIGDEF resets it in the child.
  // SETPGROUP with 0 makes the child's group id its own pid.
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
  if (int rc = posix_spawnattr_setsigdefault(attributes.get(), &default_signals); rc != 0) {
    return tl::unexpected(errno_code(rc));
  }
  if (int rc = posix_spawnattr_setsigmask(attributes.get(), &empty_mask); rc != 0) {
    return tl::unexpected(errno_code(rc));
  }
  if (int rc = posix_spawnattr_setpgroup(attributes.get(), 0); rc != 0) {
    return tl::unexpected(errno_code(rc));
  }
  if (int rc = posix_spawnattr_setflags(attributes.get(), flags); rc != 0) {
    return tl::unexpected(errno_code(rc));
  }

  // The pipes are planned in the order 0, 1, 2. On a failure, any ends already made close on
  // return.
  ChildProcess child;
  UniqueFd child_in, child_out, child_err;
  if (auto ec = plan_stdio(actions, 0, in, true, child.stdin_pipe, child_in)) {
    return tl::unexpected(ec);
  }
  if (auto ec = plan_stdio(actions, 1, out, false, child.stdout_pipe, child_out)) {
    return tl::unexpected(ec);
  }
  if (auto ec = plan_stdio(actions, 2, err, false, child.stderr_pipe, child_err)) {
    return tl::unexpected(ec);
  }

  const std::string program_text = program.string();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  // The strings outlive the posix_spawn call; the cast only fits its char* argument type. argv[0]
  // is the program path, and the list ends with nullptr.
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(),
                             argv.data(), environ);
  if (rc != 0) return tl::unexpected(errno_code(rc));
  child.pid = pid;
  return child;  // the child's pipe ends close here, leaving only ours open
}

tl::expected<std::optional<ChildExit>, std::error_code> peek_child_exit(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child waitable so wait_child can still reap it. A si_pid of 0 means it
    // has not exited yet.
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0) {
      if (info.si_pid == 0) return std::optional<ChildExit>{};
      if (info.si_code == CLD_EXITED)
        return std::optional<ChildExit>{ChildExit{true, info.si_status}};
      return std::optional<ChildExit>{ChildExit{false, info.si_status}};
    }
    if (errno == EINTR) continue;
    return tl::unexpected(last_os_error());
  }
}

tl::expected<ChildExit, std::error_code> wait_child(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t rc = ::waitpid(pid, &status, 0);
    if (rc == pid) return to_exit(status);
    if (rc < 0 && errno == EINTR) continue;
    return tl::unexpected(last_os_error());
  }
}

void kill_child(pid_t pid) {
  // This guard matters because kill with 0 or -1 would signal our own group or every process we
  // may signal. -pid reaches the child's whole group.
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

}  // namespace corvantis::media_io::detail
