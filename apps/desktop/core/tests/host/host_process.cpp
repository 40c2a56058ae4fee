/*
 * Runs the host program as a child process whose stdin and stdout are pipes, for tests. The
 * constructor spawns it and starts a reader thread. That thread parses each output line as JSON
 * into `lines_` under `mutex_` and wakes waiters on `changed_`. Requests go out as single JSON
 * lines with rising ids, and `reply` and `wait_for_event` scan the shared list through
 * `wait_for_line`. The destructor closes input, kills and reaps a host not yet reaped, and only
 * then joins the reader.
 */
#include "host_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "corvantis/test_support/test_support.hpp"
#include "line_reader.hpp"

extern char** environ;

namespace corvantis::host::testing {
namespace {

// `write` may take only part of the text, so this loops; EINTR retries, and any other failure or a
// zero write drops the rest silently.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // the host has gone; the test sees no reply
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

HostProcess::HostProcess(const std::filesystem::path& data_dir,
                         const std::vector<std::string>& extra_args) {
  int to_host[2];
  int from_host[2];
  // O_CLOEXEC keeps other pipe ends out of the child; the dup2 copies onto stdin and stdout are
  // new descriptors without that flag.
  if (::pipe2(to_host, O_CLOEXEC) != 0 || ::pipe2(from_host, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipes for the host";
    return;
  }
  std::vector<std::string> argv_text{CORVANTIS_HOST_PROGRAM, "--data-dir", data_dir.string()};
  argv_text.insert(argv_text.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // `argv` points into the strings of `argv_text`, which must stay unchanged until the spawn
  // returns.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_host[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_host[1], STDOUT_FILENO);
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  // After the spawn the parent closes its copies of the child's ends; an open write end here would
  // keep the reader from ever seeing the output end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_host[0]);
  ::close(from_host[1]);
  input_ = to_host[1];
  if (spawned != 0) {
    pid_ = -1;
    ::close(from_host[0]);
    ADD_FAILURE() << "the host did not start: " << spawned;
    return;
  }
  // The reader thread owns the read end and closes it itself.
  reader_ = std::thread([this, fd = from_host[0]] { read_output(fd); });
  EXPECT_TRUE(wait_for_event("host-ready")) << "the host never said it was ready";
}

HostProcess::~HostProcess() {
  // Closing input first lets a host that ends on end of input exit; the reader is joined last
  // because it returns only once the host's output has closed.
  if (input_ >= 0) ::close(input_);
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void HostProcess::read_output(int fd) {
  const std::string unfinished = read_lines(fd, [this](const std::string& line) {
    // Without exceptions an unparsable line becomes a discarded value, which fails the check below
    // but is still stored, so indices stay in step with the output.
    JsonValue value = JsonValue::parse(line, nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(value.is_object()) << "the host wrote a line that is not an object: " << line;
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(value));
    changed_.notify_all();
  });
  EXPECT_TRUE(unfinished.empty()) << "the host left a line unfinished: " << unfinished;
  ::close(fd);
  const std::lock_guard lock(mutex_);
  output_ended_ = true;
  changed_.notify_all();
}

std::uint64_t HostProcess::send(const std::string& command, const JsonValue& args) {
  const std::uint64_t id = next_id_++;
  send_line(JsonValue{{"id", id}, {"command", command}, {"args", args}}.dump());
  return id;
}

void HostProcess::send_line(const std::string& line) {
  write_all(input_, line + "\n");
}

JsonValue HostProcess::reply(std::uint64_t id) {
  const auto index = wait_for_line([id](const JsonValue& line) {
    const auto found = line.find("id");
    // Lines without an id, such as events and channel messages, are skipped.
    return found != line.end() && *found == id;
  });
  if (!index) {
    ADD_FAILURE() << "no reply to call " << id;
    return nullptr;
  }
  const std::lock_guard lock(mutex_);
  // The index stays valid because `lines_` only grows.
  return lines_[*index];
}

JsonValue HostProcess::call(const std::string& command, const JsonValue& args) {
  return reply(send(command, args));
}

JsonValue HostProcess::value(const std::string& command, const JsonValue& args) {
  const JsonValue answer = call(command, args);
  EXPECT_EQ(answer.value("ok", false), true) << command << ": " << answer.dump();
  return answer.value("value", JsonValue());
}

std::vector<JsonValue> HostProcess::lines() {
  const std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<std::size_t> HostProcess::wait_for_line(
    const std::function<bool(const JsonValue&)>& match, std::size_t from) {
  std::unique_lock lock(mutex_);
  // `from` lets a caller skip earlier lines, for example an earlier reply that used the same id.
  std::size_t looked = from;
  std::optional<std::size_t> found;
  // Each wake resumes at `looked`, so only new lines are checked; `found` stays empty if the
  // output ends or `kWaitBound` passes first.
  changed_.wait_for(lock, test_support::kWaitBound, [&] {
    for (; looked < lines_.size(); ++looked) {
      if (match(lines_[looked])) {
        found = looked;
        return true;
      }
    }
    return output_ended_;
  });
  return found;
}

std::optional<JsonValue> HostProcess::wait_for_event(const std::string& name) {
  const auto index = wait_for_line([&name](const JsonValue& line) {
    const auto event = line.find("event");
    return event != line.end() && *event == name;
  });
  if (!index) return std::nullopt;
  const std::lock_guard lock(mutex_);
  return lines_[*index].value("payload", JsonValue());
}

void HostProcess::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void HostProcess::signal(int signal_number) {
  if (pid_ > 0 && !exit_status_) ::kill(pid_, signal_number);
}

int HostProcess::wait_for_exit() {
  // Cached, since a reaped pid cannot be waited for again.
  if (exit_status_) return *exit_status_;
  if (pid_ <= 0) return -1;
  int status = 0;
  const bool ended =
      test_support::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
  if (!ended) return -1;
  // For example, a host killed by SIGKILL (9) gives 137.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *exit_status_;
}

}  // namespace corvantis::host::testing
