/*
 * Starts a thread that runs the queue until the destructor stops it, then joins.
 */
#include "message_intake.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::shell {

MessageIntake::MessageIntake() : thread_([this] { queue_.run(); }) {}

MessageIntake::~MessageIntake() {
  queue_.stop();
  thread_.join();
}

}  // namespace corvantis::shell
