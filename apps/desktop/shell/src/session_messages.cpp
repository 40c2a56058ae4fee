/*
 * Recognises the library-session commands by exact name, and spots a call to one from the
 * message's fixed opening text without parsing the JSON.
 */
#include "session_messages.hpp"

#include <algorithm>
#include <array>

namespace corvantis::shell {
namespace {

constexpr std::array<std::string_view, 5> kSessionCommands{
    "save_library_session", "remove_library_track", "clear_library_session",
    "keep_library_session_copy", "get_saved_library_session"};

constexpr std::string_view kInvokeHead = R"({"kind":"invoke","name":")";

}  // namespace

bool is_session_command(std::string_view command) {
  return std::find(kSessionCommands.begin(), kSessionCommands.end(), command) !=
         kSessionCommands.end();
}

bool calls_session_command(std::string_view message) {
  if (!message.starts_with(kInvokeHead)) return false;
  const std::string_view rest = message.substr(kInvokeHead.size());
  // The name runs to the first quote. For {"kind":"invoke","name":"save_library_session","args":…}
  // that gives save_library_session, and a comma follows it. A message with no closing quote is
  // not such a call.
  const std::size_t end = rest.find('"');
  if (end == std::string_view::npos) return false;
  const std::string_view name = rest.substr(0, end);
  // The name must be the whole value: a name with escapes is read the long way.
  return name.find('\\') == std::string_view::npos && rest.substr(end + 1).starts_with(',') &&
         is_session_command(name);
}

}  // namespace corvantis::shell
