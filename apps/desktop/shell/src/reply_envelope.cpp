/*
 * Builds the page's reply from one call's outcome: a success splices the body, already JSON, in
 * place and unescaped, while a failure quotes its text as a JSON string.
 */
#include "reply_envelope.hpp"

#include <string_view>
#include <utility>

#include "corvantis/audio_core/json.hpp"

namespace corvantis::shell {

std::string reply_envelope(bool ok, std::string body, audio_core::ErrorKind kind) {
  if (!ok) {
    std::string envelope = "{\"ok\":false,\"error\":";
    audio_core::write_json_string(envelope, body);
    envelope += ",\"kind\":";
    audio_core::write_json_enum(envelope, kind);
    envelope += '}';
    return envelope;
  }
  if (body.empty()) return "{\"ok\":true,\"value\":null}";
  static constexpr std::string_view kOk = "{\"ok\":true,\"value\":";
  // One reservation covers the prefix and the closing brace, so the insert and the append need no
  // further growth.
  body.reserve(kOk.size() + body.size() + 1);
  body.insert(0, kOk);
  body += '}';
  return body;
}

}  // namespace corvantis::shell
