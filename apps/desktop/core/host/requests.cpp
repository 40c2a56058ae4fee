/*
 * Reads request lines and turns each into a back-end call. read_until_end stamps the time of every
 * line for quiet_for and answers each non-blank line under the dispatching mutex, including a last
 * line with no line feed. answer parses the line, replies with an error to anything without a
 * numeric id and a string command, and otherwise builds a call whose responder writes the reply
 * line. Session commands are posted to the session queue; the rest run at once on the reading
 * thread.
 */
#include "requests.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "corvantis/audio_core/json.hpp"
#include "line_reader.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::host {
namespace {

using audio_core::JsonValue;

constexpr std::array<std::string_view, 6> kSessionCommands{
    "save_library_session",      "remove_library_track",      "clear_library_session",
    "keep_library_session_copy", "get_saved_library_session", "__test_stored_session_rows"};

// An empty line counts as blank too, since all_of holds for no characters.
bool blank(const std::string& line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The channel a call's argument names, {"__channel__": <number>}; null for any other value.
std::shared_ptr<desktop::Channel> channel_for(const std::shared_ptr<LineWriter>& out,
                                              const JsonValue& ref) {
  if (!ref.is_object()) return nullptr;
  const auto id = ref.find("__channel__");
  if (id == ref.end() || !id->is_number_unsigned()) return nullptr;
  return std::make_shared<ChannelLines>(out, id->get<std::uint64_t>());
}

}  // namespace

bool is_session_command(std::string_view command) {
  return std::find(kSessionCommands.begin(), kSessionCommands.end(), command) !=
         kSessionCommands.end();
}

void RequestIntake::read_until_end(int fd, const std::function<void()>& at_end) {
  const std::string unfinished = read_lines(fd, [this](const std::string& line) {
    // The time is stamped before the blank check, so even blank lines keep the close watcher's
    // quiet time from growing.
    last_line_ = std::chrono::steady_clock::now().time_since_epoch().count();
    if (blank(line)) return;
    const std::lock_guard lock(dispatching_);
    answer(line);
  });
  // Input that ended without a final line feed is still answered as a request.
  if (!blank(unfinished)) {
    const std::lock_guard lock(dispatching_);
    answer(unfinished);
  }
  at_end();
}

std::chrono::steady_clock::duration RequestIntake::quiet_for() const {
  const std::chrono::steady_clock::time_point last{
      std::chrono::steady_clock::duration(last_line_.load())};
  return std::chrono::steady_clock::now() - last;
}

void RequestIntake::answer(const std::string& line) {
  JsonValue request = JsonValue::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) request = JsonValue::object();
  const auto id = request.find("id");
  const auto command = request.find("command");
  const bool numbered = id != request.end() && id->is_number();
  // A string or missing id is answered with a null id: {"id":"a","command":"x"} gets
  // {"id":null,"ok":false,...}.
  const std::string id_json = numbered ? id->dump() : "null";
  if (!numbered || command == request.end() || !command->is_string()) {
    out_->write_line(reply_line(id_json, false, std::string(kUnknownLineText)));
    return;
  }
  std::string name = command->get<std::string>();
  desktop::Responder responder(
      [out = out_, id_json](bool ok, std::string body, audio_core::ErrorKind kind) {
        out->write_line(reply_line(id_json, ok, std::move(body), kind));
      });
  desktop::CallContext context;
  context.window = window_;
  context.resolve_channel = [out = out_](const JsonValue& ref) { return channel_for(out, ref); };
  const bool session = is_session_command(name);
  auto call = [backend = backend_, name = std::move(name), request = std::move(request),
               context = std::move(context), responder = std::move(responder)]() mutable {
    // A missing or null args field is passed as an empty object.
    static const JsonValue kNoArgs = JsonValue::object();
    const auto args = request.find("args");
    const bool given = args != request.end() && !args->is_null();
    try {
      desktop::invoke(*backend, name, given ? *args : kNoArgs, std::move(context),
                      std::move(responder));
    } catch (...) {
      // the responder, dropped, has rejected the call
    }
  };
  if (session) {
    // Session calls run later, in posting order, on the thread that runs session_calls, so the
    // dispatching lock covers only their posting, not their work.
    session_calls_.post([call = std::make_shared<decltype(call)>(std::move(call))] { (*call)(); });
  } else {
    call();
  }
}

}  // namespace corvantis::host
