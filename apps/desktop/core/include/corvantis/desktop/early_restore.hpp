#pragma once

// The restore of the saved library, begun as the program starts instead of when the page
// asks: the page's first ask takes that answer (or waits for it) while it still stands,
// so the restore runs while the web view starts. Every later ask restores afresh.
//
// An answer stands while the saved list has not changed since the restore began and for
// `kFreshFor` after it came; otherwise the ask restores afresh, as without it.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "corvantis/desktop/error_kinds.hpp"

namespace corvantis::desktop {

class EarlyRestore {
 public:
  struct Answer {
    tl::expected<std::string, Failure> reply;       // the list's JSON text, or the failure
    std::vector<std::string> media_paths;           // the files the list lets the page play
    std::chrono::steady_clock::time_point read_at;  // when the restore read the stored rows
  };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Deliver = std::function<void(Answer)>;

  static constexpr std::chrono::seconds kFreshFor{10};

  explicit EarlyRestore(Clock now = std::chrono::steady_clock::now);

  // Marks the restore as running; false when one was begun before.
  bool begin();
  // The running restore's answer: to the ask waiting for it, or kept for the first ask.
  void finish(Answer answer);
  // The saved list changed: an answer nobody has taken no longer stands.
  void drop();
  // Hands the answer to `deliver`, at once or when it comes; false when no answer stands.
  bool take(Deliver deliver);

 private:
  enum class Stage { Idle, Running, Ready, Over };

  std::mutex mutex_;
  Stage stage_ = Stage::Idle;
  std::optional<Answer> answer_;
  Deliver waiting_;
  std::chrono::steady_clock::time_point ready_at_;
  Clock now_;
};

}  // namespace corvantis::desktop
