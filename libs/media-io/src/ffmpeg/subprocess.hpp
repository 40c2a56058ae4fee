#pragma once

// Starting and reaping child processes without a shell.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "corvantis/audio_core/paths.hpp"

#include "posix_fd.hpp"

namespace corvantis::media_io::detail {

enum class ChildStdio { Null, Pipe };

struct ChildProcess {
  pid_t pid = -1;
  UniqueFd stdin_pipe;   // write end, when ChildStdio::Pipe
  UniqueFd stdout_pipe;  // read end, when ChildStdio::Pipe
  UniqueFd stderr_pipe;  // read end, when ChildStdio::Pipe
};

// How a child ended.
struct ChildExit {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code, or the signal number when !exited

  bool success() const { return exited && code == 0; }
};

// Ignores SIGPIPE for the whole process (once), so a write to a pipe whose reader has gone
// fails with EPIPE instead of ending the process.
void ignore_sigpipe();

// Starts `program` (run as given, no PATH search, no shell) with `arguments` after argv[0].
// Every pipe end kept by this process is close-on-exec, so concurrent starts never leak
// each other's pipes. The child gets the default SIGPIPE action, an empty signal mask and a
// process group of its own (so a kill reaches anything it starts in turn).
tl::expected<ChildProcess, std::error_code> spawn_child(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        ChildStdio in, ChildStdio out,
                                                        ChildStdio err);

// Non-blocking: the exit when the child has ended, none while it runs. The child is left
// unreaped (its process group stays reserved), so the caller can still kill what it left
// behind with kill_child and then reap it with wait_child.
tl::expected<std::optional<ChildExit>, std::error_code> peek_child_exit(pid_t pid);

// Blocks until the child ends and reaps it.
tl::expected<ChildExit, std::error_code> wait_child(pid_t pid);

// Sends SIGKILL to the child's process group and to the child; failures are ignored.
void kill_child(pid_t pid);

using audio_core::utf8_lossy;

}  // namespace corvantis::media_io::detail
