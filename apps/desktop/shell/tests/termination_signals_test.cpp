// The termination signals as a user sends them: the first asks for the close on the main loop,
// one of another kind waits for it, and a repeated one ends the process at once, also once the
// main loop has returned.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr auto kWaitBound = std::chrono::minutes(1);

// The child program (termination_signals_child.cpp), its standard error read as it comes.
class Child {
 public:
  explicit Child(bool main_loop) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(CORVANTIS_SIGNALS_CHILD)};
    if (main_loop) argv.push_back(const_cast<char*>("--main-loop"));
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, CORVANTIS_SIGNALS_CHILD, &actions, nullptr, argv.data(), environ) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    output_ = ends[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }

  bool started() const { return pid_ > 0; }
  void send(int signal_number) { ::kill(pid_, signal_number); }

  // Reads what it writes until `line` has come; false when its output ended first, or the
  // bound passed.
  bool says(const std::string& line) {
    while (text_.find(line + "\n") == std::string::npos) {
      if (!read_more()) return false;
    }
    return true;
  }
  // Its exit status once it has ended (its output ends with it); none when it has not within
  // the bound, or a signal ended it.
  std::optional<int> exit_status() {
    while (read_more()) {
    }
    if (!output_ended_) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }
  const std::string& text() const { return text_; }

 private:
  // Reads what has come, waiting for the shared bound at most; false at its end or the bound.
  bool read_more() {
    pollfd readable{output_, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kWaitBound).count())) <=
        0) {
      return false;
    }
    char bytes[512];
    const ssize_t read = ::read(output_, bytes, sizeof bytes);
    if (read <= 0) {
      output_ended_ = true;
      return false;
    }
    text_.append(bytes, static_cast<std::size_t>(read));
    return true;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  bool output_ended_ = false;
  std::string text_;
};

TEST(TerminationSignals, ARepeatedSignalEndsTheProcessAtOnceAtAnyMomentOfTheClose) {
  // The signals in turn, each with the line it brings; the last one ends the process.
  struct Step {
    int signal_number;
    std::vector<std::string> lines;
  };
  // name | whether the main loop runs until the close | steps | exit status
  const struct {
    const char* name;
    bool main_loop;
    std::vector<Step> steps;
    int status;
  } cases[] = {
      {"Ctrl+C twice, the second after the main loop returned",
       true,
       {{SIGINT,
         {"Interrupt: the application is closing", "close asked for", "main loop returned"}},
        {SIGINT, {"Interrupt again: ending now"}}},
       128 + SIGINT},
      {"a logout's two signals, then the second again",
       true,
       {{SIGHUP, {"Hangup: the application is closing", "main loop returned"}},
        {SIGTERM, {"Terminated: the application is already closing"}},
        {SIGTERM, {"Terminated again: ending now"}}},
       128 + SIGTERM},
      {"Ctrl+C twice once the window closed by itself",
       false,
       {{SIGINT, {"Interrupt: the application is closing"}},
        {SIGINT, {"Interrupt again: ending now"}}},
       128 + SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(c.main_loop);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.says("ready")) << child.text();
    for (const Step& step : c.steps) {
      child.send(step.signal_number);
      for (const std::string& line : step.lines) ASSERT_TRUE(child.says(line)) << child.text();
    }
    EXPECT_EQ(child.exit_status(), c.status) << child.text();
  }
}

}  // namespace
