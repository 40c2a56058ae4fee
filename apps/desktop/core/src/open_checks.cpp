#include "corvantis/desktop/open_checks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace corvantis::desktop {
namespace {

int open_for_reading(const std::string& resolved) {
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// One thread's turn at some of the files: it opens them in order and answers each as it goes.
struct Turn {
  std::vector<std::string> paths;  // resolved
  OpenForReading open;
  std::mutex mutex;
  std::condition_variable progressed;
  std::vector<int> errors;  // guarded by `mutex`: one per path opened so far
  bool let_go = false;      // guarded by `mutex`: nobody waits any more

  void run() {
    for (const std::string& path : paths) {
      const int error = open(path);
      const std::lock_guard lock(mutex);
      if (let_go) return;
      errors.push_back(error);
      progressed.notify_all();
    }
  }
};

// Runs `turn` and waits while its opens keep returning, each within `bound` of the one before;
// answers the errors of the files opened before it stopped.
std::vector<int> take_turn(const std::shared_ptr<Turn>& turn, std::chrono::milliseconds bound) {
  try {
    std::thread([turn] { turn->run(); }).detach();
  } catch (const std::system_error&) {
    turn->run();  // no thread to spare: the caller's
  }
  std::unique_lock lock(turn->mutex);
  std::size_t seen = 0;
  while (turn->errors.size() < turn->paths.size()) {
    const bool moved =
        turn->progressed.wait_for(lock, bound, [&] { return turn->errors.size() != seen; });
    if (!moved) break;
    seen = turn->errors.size();
  }
  turn->let_go = true;
  return turn->errors;
}

OpenCheck check_of(int error) {
  if (error == 0) return {OpenCheck::Kind::Opened, 0};
  return {OpenCheck::Kind::Refused, error};
}

}  // namespace

std::vector<OpenCheck> check_opens(const std::vector<FileLook>& looks,
                                   std::chrono::milliseconds bound, OpenForReading open) {
  std::vector<OpenCheck> checks(looks.size());
  std::vector<std::size_t> waiting;  // the regular files, in order
  for (std::size_t i = 0; i < looks.size(); ++i) {
    if (looks[i].found() && looks[i].regular_file) waiting.push_back(i);
  }
  std::set<std::uint64_t> silent_devices;
  std::size_t next = 0;
  while (next < waiting.size()) {
    auto turn = std::make_shared<Turn>();
    turn->open = open ? open : OpenForReading(open_for_reading);
    std::vector<std::size_t> asked;
    for (std::size_t k = next; k < waiting.size(); ++k) {
      const FileLook& look = looks[waiting[k]];
      if (silent_devices.count(look.state.device) != 0) {
        checks[waiting[k]] = {OpenCheck::Kind::Unanswered, ETIMEDOUT};
        continue;
      }
      asked.push_back(waiting[k]);
      turn->paths.push_back(look.resolved);
    }
    const std::vector<int> errors = take_turn(turn, bound);
    for (std::size_t k = 0; k < errors.size(); ++k) checks[asked[k]] = check_of(errors[k]);
    if (errors.size() == asked.size()) break;
    const std::size_t hung = asked[errors.size()];
    checks[hung] = {OpenCheck::Kind::Unanswered, ETIMEDOUT};
    silent_devices.insert(looks[hung].state.device);
    next = std::find(waiting.begin(), waiting.end(), hung) - waiting.begin() + 1;
  }
  return checks;
}

}  // namespace corvantis::desktop
