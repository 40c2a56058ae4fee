#pragma once

// What every command handler shares: the call as the dispatcher hands it over, the
// argument reader with the shell's error texts, and the two ways to reply.
//
// A handler reads its JSON arguments in the order of the command table with ArgReader
// (the first failure rejects the call and the body does not run), then either runs its
// body at once (synchronous commands, on the main thread) or hands the body to the
// blocking pool with reply_from_pool (asynchronous commands). A body returns a Reply:
// the value's JSON text as the audio_core writer produced it, or one error text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "corvantis/audio_core/json.hpp"
#include "corvantis/desktop/backend.hpp"
#include "corvantis/desktop/backend_internals.hpp"
#include "corvantis/desktop/error_kinds.hpp"

namespace corvantis::desktop {

struct Call {
  Backend& backend;
  std::string_view name;
  const audio_core::JsonValue& args;
  CallContext& context;
  Responder& responder;
};

// A command's answer: JSON text on success, the failure (its text and kind) otherwise.
using Reply = tl::expected<std::string, Failure>;

inline Reply null_reply() {
  return std::string("null");
}
inline Reply error_reply(std::string text, ErrorKind kind = ErrorKind::Other) {
  return tl::make_unexpected(Failure(std::move(text), kind));
}
inline Reply error_reply(Failure failure) {
  return tl::make_unexpected(std::move(failure));
}
// Turns a writer result (JSON text or a writer error) into a reply.
Reply json_reply(audio_core::JsonResult<std::string> written);

void send_reply(Responder& responder, Reply reply);

// Runs `work` on the blocking pool and replies with its answer. When the work ends by a
// fault instead, or is dropped before it runs, the call is rejected with the runtime's
// description passed through `fault_text` (unchanged by default).
void reply_from_pool(Call& call, std::function<Reply()> work,
                     std::function<std::string(std::string)> fault_text = {});

// reply_from_pool behind the earlier jobs of `lane`: the bodies run one at a time in the
// order the calls arrived.
void reply_in_lane(Call& call, SerialLane& lane, std::function<Reply()> work);

template <typename T>
using Arg = tl::expected<T, std::string>;

// Inside a handler with a `Call& call`: declares `var` from an Arg-returning expression,
// or rejects the call with the argument error and returns.
#define CORVANTIS_READ(var, expr)                  \
  auto var = (expr);                               \
  if (!var) {                                      \
    call.responder.reject(std::move(var.error())); \
    return;                                        \
  }

// Reads the JSON arguments of one call. Optional arguments are absent when the key is
// missing or the value is null; any other argument must be present with the right type.
class ArgReader {
 public:
  explicit ArgReader(const Call& call);

  Arg<std::string> text(std::string_view key) const;
  Arg<std::optional<std::string>> optional_text(std::string_view key) const;
  Arg<bool> boolean(std::string_view key) const;
  Arg<std::optional<bool>> optional_boolean(std::string_view key) const;
  Arg<double> number(std::string_view key) const;
  Arg<std::optional<std::uint64_t>> optional_unsigned(std::string_view key) const;
  Arg<std::uint64_t> unsigned_integer(std::string_view key) const;
  Arg<std::vector<std::string>> texts(std::string_view key) const;
  Arg<std::shared_ptr<Channel>> channel(std::string_view key) const;

  // A record, an enumeration or a list of records, with the audio_core reader given.
  template <typename T>
  Arg<T> value(std::string_view key,
               audio_core::JsonResult<T> (*reader)(const audio_core::JsonValue&)) const {
    auto found = lookup(key);
    if (!found) return tl::make_unexpected(std::move(found.error()));
    return wrap(key, reader(**found));
  }

 private:
  // The key's value; a missing key or a bytes payload is the error.
  Arg<const audio_core::JsonValue*> lookup(std::string_view key) const;
  // The key's value, or null when it is missing or JSON null.
  Arg<const audio_core::JsonValue*> lookup_optional(std::string_view key) const;
  std::string failure(std::string_view key, std::string_view inner) const;

  template <typename T>
  Arg<T> wrap(std::string_view key, audio_core::JsonResult<T> read) const {
    if (!read) return tl::make_unexpected(failure(key, read.error().message));
    return std::move(*read);
  }

  std::string_view command_;
  const audio_core::JsonValue& args_;
  const CallContext& context_;
};

}  // namespace corvantis::desktop
