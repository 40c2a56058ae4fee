#pragma once

// The table of command names, for the dispatcher and the tests.

#include <cstddef>
#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace corvantis::desktop {

namespace commands {
enum class Mode { Sync, Async };
}

struct CommandEntry {
  std::string_view name;
  commands::Mode mode;
  void (*handler)(Call& call);
};

#ifdef CORVANTIS_TEST_HOOKS
inline constexpr std::size_t kCommandCount = 39;
#else
inline constexpr std::size_t kCommandCount = 29;
#endif

std::span<const CommandEntry> command_table();
// The entry whose name equals `name` byte for byte, or null. Allocates nothing.
const CommandEntry* find_command(std::string_view name);

}  // namespace corvantis::desktop
