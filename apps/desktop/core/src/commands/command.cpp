/*
 * Holds the reply plumbing and argument reading that every command handler uses. A body's Reply is
 * turned into resolve or reject by send_reply. reply_from_pool and reply_in_lane differ only in
 * how they spawn: both go through reply_through, which moves the call's responder into a shared
 * pointer held by both the work and the failure callback. After either call, call.responder is
 * moved-from and the handler must not reply through it again. ArgReader reads keys from the call's
 * JSON object, wraps reader errors with the key and command name, and fails any read when the call
 * carried a bytes payload.
 */
#include "commands/command.hpp"

#include <utility>

#include <fmt/format.h>

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

Reply json_reply(audio_core::JsonResult<std::string> written) {
  // A writer error keeps only its message and gets the default Other kind.
  if (!written) return error_reply(std::move(written.error().message));
  return std::move(*written);
}

void send_reply(Responder& responder, Reply reply) {
  if (reply) {
    responder.resolve(std::move(*reply));
  } else {
    // The failure's text and kind are passed through unchanged.
    responder.reject(std::move(reply.error().text), reply.error().kind);
  }
}

namespace {

using Spawn = std::function<void(Runtime::Work, Runtime::Failure)>;

void reply_through(Call& call, const Spawn& spawn, std::function<Reply()> work,
                   std::function<std::string(std::string)> fault_text) {
  // Shared ownership lets whichever callback the runtime runs reply, even after the Call and its
  // stack frame are gone.
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  spawn(
      [responder, work = std::move(work)] { send_reply(*responder, work()); },
      [responder, fault_text = std::move(fault_text)](std::string description) {
        // With no fault_text, the runtime's description is the rejection text as it is.
        responder->reject(fault_text ? fault_text(std::move(description)) : std::move(description));
      });
}

}  // namespace

void reply_from_pool(Call& call, std::function<Reply()> work,
                     std::function<std::string(std::string)> fault_text) {
  Runtime& runtime = call.backend.runtime;
  reply_through(
      call,
      [&runtime](Runtime::Work job, Runtime::Failure failure) {
        runtime.spawn_blocking(std::move(job), std::move(failure));
      },
      std::move(work), std::move(fault_text));
}

void reply_in_lane(Call& call, SerialLane& lane, std::function<Reply()> work) {
  Runtime& runtime = call.backend.runtime;
  reply_through(call,
                [&runtime, &lane](Runtime::Work job, Runtime::Failure failure) {
                  // The lane passes no fault_text, so faults reject with the runtime's
                  // description.
                  lane.spawn(runtime, std::move(job), std::move(failure));
                },
                std::move(work), {});
}

ArgReader::ArgReader(const Call& call)
    : command_(call.name), args_(call.args), context_(call.context) {}

std::string ArgReader::failure(std::string_view key, std::string_view inner) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, inner);
}

Arg<const audio_core::JsonValue*> ArgReader::lookup_optional(std::string_view key) const {
  // A bytes payload has no keys, so even an optional read fails, with the reason included in the
  // message.
  if (context_.bytes_payload) {
    return tl::make_unexpected(failure(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                         "payload",
                         command_, key)));
  }
  // Arguments that are not an object read as absent, not as an error, so every optional key comes
  // back empty.
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  // A missing key and an explicit JSON null are treated alike here.
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

Arg<const audio_core::JsonValue*> ArgReader::lookup(std::string_view key) const {
  // With a bytes payload this delegates only to get the same error text, because lookup_optional
  // always fails in that case.
  if (context_.bytes_payload) return lookup_optional(key);
  // Unlike the optional lookup, a present null is returned as found, so the reader sees the null
  // and reports its own type error.
  const auto it = args_.is_object() ? args_.find(key) : args_.end();
  if (it == args_.end()) {
    return tl::make_unexpected(
        failure(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  return &*it;
}

Arg<std::string> ArgReader::text(std::string_view key) const {
  // Shares value's lookup and wrapping. A missing key or a wrong type gives "invalid args `key`
  // for command `name`: …".
  return value<std::string>(key, audio_core::read_text);
}

Arg<bool> ArgReader::boolean(std::string_view key) const {
  return value<bool>(key, audio_core::read_bool);
}

Arg<double> ArgReader::number(std::string_view key) const {
  return value<double>(key, audio_core::read_f64);
}

Arg<std::uint64_t> ArgReader::unsigned_integer(std::string_view key) const {
  return value<std::uint64_t>(key, audio_core::read_u64);
}

Arg<std::vector<std::string>> ArgReader::texts(std::string_view key) const {
  return value<std::vector<std::string>>(key, audio_core::read_texts);
}

Arg<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  // Three outcomes: the lookup's error, an empty optional for a missing or null key, or the read
  // value, whose type error is wrapped like a required argument's.
  auto found = lookup_optional(key);
  if (!found) return tl::make_unexpected(std::move(found.error()));
  if (*found == nullptr) return std::optional<std::string>{};
  return wrap(key, audio_core::read_text(**found)).map([](std::string v) {
    return std::optional<std::string>(std::move(v));
  });
}

Arg<std::optional<bool>> ArgReader::optional_boolean(std::string_view key) const {
  auto found = lookup_optional(key);
  if (!found) return tl::make_unexpected(std::move(found.error()));
  if (*found == nullptr) return std::optional<bool>{};
  return wrap(key, audio_core::read_bool(**found)).map([](bool v) {
    return std::optional<bool>(v);
  });
}

Arg<std::optional<std::uint64_t>> ArgReader::optional_unsigned(std::string_view key) const {
  auto found = lookup_optional(key);
  if (!found) return tl::make_unexpected(std::move(found.error()));
  if (*found == nullptr) return std::optional<std::uint64_t>{};
  return wrap(key, audio_core::read_u64(**found)).map([](std::uint64_t v) {
    return std::optional<std::uint64_t>(v);
  });
}

Arg<std::shared_ptr<Channel>> ArgReader::channel(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return tl::make_unexpected(std::move(found.error()));
  std::shared_ptr<Channel> channel;
  // Without a resolver in the context, no channel can be resolved, so every channel argument
  // fails.
  if (context_.resolve_channel) channel = context_.resolve_channel(**found);
  if (!channel) {
    // Both an absent resolver and an unresolvable value are reported as a type error expecting "a
    // channel reference".
    return tl::make_unexpected(
        failure(key, audio_core::invalid_type_error(**found, "a channel reference").message));
  }
  return channel;
}

}  // namespace corvantis::desktop
