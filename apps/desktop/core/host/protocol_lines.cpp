/*
 * Builds the host's output lines and writes them through one writer whose mutex keeps each line
 * whole. reply_line, event_line and channel_line put the back end's JSON in through one_line_json,
 * and EventLines and ChannelLines only hand their lines to the shared writer.
 */
#include "protocol_lines.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "corvantis/audio_core/json.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::host {

void LineWriter::write_line(std::string line) {
  line += '\n';
  // Holding the mutex over the whole loop keeps the rest of a short write ahead of any other
  // thread's line.
  const std::lock_guard lock(mutex_);
  const char* data = line.data();
  std::size_t left = line.size();
  while (!broken_ && left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0 && errno == EINTR) continue;
    // A failed or zero-length write marks the writer broken; every later line is then dropped
    // without a call to write.
    if (written <= 0) {
      broken_ = true;
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

std::string one_line_json(std::string json_text) {
  if (json_text.empty()) return "null";
  for (char& c : json_text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return json_text;
}

std::string reply_line(const std::string& id_json, bool ok, std::string body,
                       audio_core::ErrorKind kind) {
  std::string line = "{\"id\":" + id_json;
  if (ok) {
    line += ",\"ok\":true,\"value\":";
    line += one_line_json(std::move(body));
  } else {
    line += ",\"ok\":false,\"error\":";
    // The error text is escaped as a JSON string, unlike a success body, which is taken to be JSON
    // already.
    audio_core::write_json_string(line, body);
    line += ",\"kind\":";
    audio_core::write_json_enum(line, kind);
  }
  line += '}';
  return line;
}

std::string event_line(std::string_view event, std::string payload_json) {
  std::string line = "{\"event\":";
  audio_core::write_json_string(line, event);
  line += ",\"payload\":";
  line += one_line_json(std::move(payload_json));
  line += '}';
  return line;
}

std::string channel_line(std::uint64_t channel, std::string message_json) {
  return "{\"channel\":" + std::to_string(channel) +
         ",\"message\":" + one_line_json(std::move(message_json)) + "}";
}

void EventLines::emit(std::string_view event, std::string payload_json) {
  out_->write_line(event_line(event, std::move(payload_json)));
}

// The window label is not used: an event for the one window goes out as the same event line as an
// application-wide one.
void EventLines::emit_to(std::string_view, std::string_view event, std::string payload_json) {
  out_->write_line(event_line(event, std::move(payload_json)));
}

bool ChannelLines::send(std::string message_json) {
  out_->write_line(channel_line(id_, std::move(message_json)));
  return true;
}

}  // namespace corvantis::host
