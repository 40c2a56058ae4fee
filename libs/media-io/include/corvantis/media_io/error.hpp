#pragma once

// The media layer's error type and its display texts.

#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace corvantis::media_io {

// The one error type of the media layer. Each kind has a fixed display prefix;
// the message is the wrapped text (a system error's text for Io, the WAV
// writer's text for Wav, a composed text for Decode and Unsupported). An Io error keeps
// the system error it came from, when there was one, so that callers can tell a file that
// is not there from one that cannot be read.
class MediaIoError {
 public:
  enum class Kind { Io, Decode, Unsupported, Wav, Cancelled };

  static MediaIoError io(std::error_code code);
  // An Io error of the system error `code`, shown with a text of its own.
  static MediaIoError io(std::error_code code, std::string text) {
    MediaIoError error(Kind::Io, std::move(text));
    error.code_ = code;
    return error;
  }
  static MediaIoError io_message(std::string text) { return {Kind::Io, std::move(text)}; }
  static MediaIoError decode(std::string text) { return {Kind::Decode, std::move(text)}; }
  static MediaIoError unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }
  static MediaIoError wav(std::string text) { return {Kind::Wav, std::move(text)}; }
  static MediaIoError cancelled() { return {Kind::Cancelled, {}}; }

  Kind kind() const { return kind_; }
  // The wrapped text without the kind's prefix.
  const std::string& message() const { return message_; }
  // The system error of an Io error made from one; an empty code otherwise.
  std::error_code code() const { return code_; }
  // The full display text, e.g. "Audio decode error: Packet read error: ...".
  std::string to_string() const;

  // Same kind, same text and the same system error (by its meaning: the number a system
  // call and a portable condition give for one fault compare equal).
  bool operator==(const MediaIoError& other) const {
    return kind_ == other.kind_ && message_ == other.message_ &&
           code_.default_error_condition() == other.code_.default_error_condition();
  }

 private:
  MediaIoError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
  std::error_code code_;
};

// The display text of a system error, as the media layer and its callers show it:
// the system's message followed by " (os error N)".
std::string system_error_text(std::error_code code);

template <typename T>
using Result = tl::expected<T, MediaIoError>;

}  // namespace corvantis::media_io
