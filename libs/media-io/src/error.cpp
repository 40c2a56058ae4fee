/*
 * Turns errors into readable text. Codes from the system or generic category get their numeric
 * value appended after the message. `to_string` puts a prefix before the message that depends on
 * the error kind; Cancelled ignores the message entirely.
 */
#include "corvantis/media_io/error.hpp"

namespace corvantis::media_io {

std::string system_error_text(std::error_code code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
  }
  return code.message();
}

MediaIoError MediaIoError::io(std::error_code code) {
  return io(code, system_error_text(code));
}

std::string MediaIoError::to_string() const {
  switch (kind_) {
    case Kind::Io:
      return "I/O error: " + message_;
    case Kind::Decode:
      return "Audio decode error: " + message_;
    case Kind::Unsupported:
      return "Unsupported format or codec: " + message_;
    case Kind::Wav:
      return "Corvantis WAV error: " + message_;
    case Kind::Cancelled:
      return "Operation cancelled";
  }
  // Reached only when `kind_` holds a value outside the listed enumerators; the bare message is
  // returned then.
  return message_;
}

}  // namespace corvantis::media_io
