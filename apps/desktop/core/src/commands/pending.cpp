// The answer of a command whose behaviour is still to come.

#include <fmt/format.h>

#include "commands/commands.hpp"

namespace corvantis::desktop::commands {

Reply not_available(std::string_view name) {
  return error_reply(fmt::format("Command {} is not available yet", name));
}

}  // namespace corvantis::desktop::commands
