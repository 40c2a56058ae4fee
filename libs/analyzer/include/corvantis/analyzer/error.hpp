#pragma once

// The analyzer's error type and its display texts.

#include <string>
#include <system_error>

#include <tl/expected.hpp>

#include "corvantis/media_io/error.hpp"

namespace corvantis::analyzer {

// The one error type of the loudness analyzer.
class AnalyzerError {
 public:
  enum class Kind { Io, MediaIo, Analysis, Cancelled };

  // A system I/O error (fingerprinting the file).
  static AnalyzerError io(std::error_code code);
  // An error of the media layer (opening or decoding); its cancellation
  // becomes this layer's cancellation.
  static AnalyzerError media_io(media_io::MediaIoError error);
  // A measurement that cannot be made (unusable stream parameters or samples).
  static AnalyzerError analysis(std::string text);
  static AnalyzerError cancelled();

  Kind kind() const { return kind_; }
  // The wrapped error's own text, without this layer's prefix (empty for Cancelled).
  const std::string& message() const { return message_; }
  // The full display text, e.g. "Media I/O error: Unsupported format or codec: ...".
  std::string to_string() const;

  bool operator==(const AnalyzerError&) const = default;

 private:
  AnalyzerError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

template <typename T>
using Result = tl::expected<T, AnalyzerError>;

}  // namespace corvantis::analyzer
