/*
 * Builds AnalyzerError values and their display texts: each factory fixes the kind and the
 * message, and to_string prefixes the message according to the kind.
 */
#include "corvantis/analyzer/error.hpp"

#include <fmt/format.h>

namespace corvantis::analyzer {

AnalyzerError AnalyzerError::io(std::error_code code) {
  return {Kind::Io, media_io::system_error_text(code)};
}

AnalyzerError AnalyzerError::media_io(media_io::MediaIoError error) {
  // A media-layer cancellation becomes this layer's Cancelled, with no message, so callers need to
  // test only one kind for cancellation.
  if (error.kind() == media_io::MediaIoError::Kind::Cancelled) return cancelled();
  return {Kind::MediaIo, error.to_string()};
}

AnalyzerError AnalyzerError::analysis(std::string text) {
  return {Kind::Analysis, std::move(text)};
}

AnalyzerError AnalyzerError::cancelled() {
  return {Kind::Cancelled, {}};
}

std::string AnalyzerError::to_string() const {
  switch (kind_) {
    case Kind::Io:
      return fmt::format("I/O error: {}", message_);
    case Kind::MediaIo:
      return fmt::format("Media I/O error: {}", message_);
    case Kind::Analysis:
      return fmt::format("Audio analysis failed: {}", message_);
    case Kind::Cancelled:
      return "Operation cancelled";
  }
  // Reached only for a kind value outside the enumerators.
  return {};
}

}  // namespace corvantis::analyzer
