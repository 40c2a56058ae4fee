#pragma once

// The page's calls on its saved library (saves, removals, clears, the restore) are answered on
// a thread of their own, in the order they came, so that reading a save of a whole library
// (megabytes of JSON) never holds up the calls behind it that the library's other work makes.

#include <string_view>

namespace corvantis::shell {

// Whether a command works on the saved library and so keeps its place among the others that do.
bool is_session_command(std::string_view command);

// Whether a whole page message, not yet read, calls such a command: told from its head, as the
// page's bridge writes it ({"kind":"invoke","name":"…", …). A message written otherwise is not.
bool calls_session_command(std::string_view message);

}  // namespace corvantis::shell
