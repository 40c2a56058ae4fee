#pragma once

// The host's standard output: one JSON object a line, written whole, in order, from any
// thread, and flushed line by line. Replies, events and channel messages all go through one
// writer, so that the order in which the back end produced them is the order of the lines.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "corvantis/audio_core/enums.hpp"
#include "corvantis/desktop/platform.hpp"

namespace corvantis::host {

class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  // Writes `line` and a line feed. A reader that has gone is not an error: the line is lost.
  void write_line(std::string line);

 private:
  std::mutex mutex_;
  int fd_;
  bool broken_ = false;  // guarded by `mutex_`
};

// JSON text from the back end as one line's part: a line feed or carriage return can only be
// white space between tokens there, so each becomes a space. Empty text is null.
std::string one_line_json(std::string json_text);

// {"id":<id>,"ok":true,"value":<value>} or
// {"id":<id>,"ok":false,"error":"<text>","kind":"<kind>"}; `id_json` is the request's id as
// JSON text, `kind` what a failure stands for.
std::string reply_line(const std::string& id_json, bool ok, std::string body,
                       audio_core::ErrorKind kind = audio_core::ErrorKind::Other);
// {"event":"<name>","payload":<payload>}
std::string event_line(std::string_view event, std::string payload_json);
// {"channel":<id>,"message":<message>}
std::string channel_line(std::uint64_t channel, std::string message_json);

// Every event the back end emits, to the whole application or to one window, as an event line.
class EventLines final : public desktop::EventSink {
 public:
  explicit EventLines(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view window_label, std::string_view event,
               std::string payload_json) override;

 private:
  std::shared_ptr<LineWriter> out_;
};

// A channel the client named in a call's arguments: each message becomes a channel line.
class ChannelLines final : public desktop::Channel {
 public:
  ChannelLines(std::shared_ptr<LineWriter> out, std::uint64_t id) : out_(std::move(out)), id_(id) {}
  bool send(std::string message_json) override;

 private:
  std::shared_ptr<LineWriter> out_;
  std::uint64_t id_;
};

}  // namespace corvantis::host
