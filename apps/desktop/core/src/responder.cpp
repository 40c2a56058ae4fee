/*
 * Sends at most one reply per responder. The first of resolve, reject, a move-assignment over it,
 * or its destruction wins, and later calls are dropped. A responder dropped unanswered tells the
 * page that the task was cancelled.
 */
#include <atomic>
#include <string>
#include <utility>

#include "corvantis/desktop/backend.hpp"
#include "corvantis/desktop/runtime.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

struct Responder::State {
  explicit State(Sink s) : sink(std::move(s)) {}
  Sink sink;
  std::atomic<bool> replied{false};

  void send(bool ok, std::string body, audio_core::ErrorKind kind) noexcept {
    // The exchange lets only the first caller through, even across threads.
    if (replied.exchange(true)) return;
    try {
      if (sink) sink(ok, std::move(body), kind);
    } catch (...) {
      // The page is gone or the shell failed to carry the reply; nothing is left to tell.
    }
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}
Responder::Responder(Responder&&) noexcept = default;

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The reply this responder still owes is sent as cancelled before it takes over the other's
    // state.
    if (state_) state_->send(false, std::string(kTaskCancelledText), audio_core::ErrorKind::Other);
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (state_) state_->send(false, std::string(kTaskCancelledText), audio_core::ErrorKind::Other);
}

void Responder::resolve(std::string json_text) {
  if (state_) state_->send(true, std::move(json_text), audio_core::ErrorKind::Other);
}

void Responder::reject(std::string error_text, audio_core::ErrorKind kind) {
  if (state_) state_->send(false, std::move(error_text), kind);
}

}  // namespace corvantis::desktop
