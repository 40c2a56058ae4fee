#pragma once

// The processor's error type and its display texts.

#include <optional>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

#include "corvantis/analyzer/error.hpp"
#include "corvantis/media_io/error.hpp"
#include "corvantis/processor/plan.hpp"

namespace corvantis::processor {

// The one error type of the processor (limiter, render, processing of a track).
// Each kind shows a fixed prefix followed by the carried value's own display text;
// the error owns what it carries.
class ProcessorError {
 public:
  enum class Kind {
    Io,
    AudioCore,
    MediaIo,
    Analyzer,
    Cancelled,
    Verification,
    SameFile,
    DestinationExists,
    InvalidSettings,
  };

  // A system I/O error, shown with the system's text and its number.
  static ProcessorError io(std::error_code code);
  // An I/O error of the given kind with a text of its own, e.g. a not-found error
  // reading "Source file does not exist: ...".
  static ProcessorError io(std::error_code code, std::string text);
  // A plan-rule error; no operation of the processor produces it.
  static ProcessorError audio_core(PlanError error);
  // Keeps the media layer's error whole, its Cancelled included.
  static ProcessorError media_io(media_io::MediaIoError error);
  // As media_io, but the media layer's cancellation becomes the processor's.
  static ProcessorError from_media_io(media_io::MediaIoError error);
  // Keeps the meter's error whole, its Cancelled included.
  static ProcessorError analyzer(analyzer::AnalyzerError error);
  // As analyzer, but the meter's cancellation becomes the processor's.
  static ProcessorError from_analyzer(analyzer::AnalyzerError error);
  static ProcessorError cancelled() { return ProcessorError(Kind::Cancelled); }
  static ProcessorError verification(std::string text) {
    return ProcessorError(Kind::Verification, std::move(text));
  }
  static ProcessorError same_file(std::string text) {
    return ProcessorError(Kind::SameFile, std::move(text));
  }
  // Carries the destination path as the plan gives it.
  static ProcessorError destination_exists(std::string destination_path) {
    return ProcessorError(Kind::DestinationExists, std::move(destination_path));
  }
  // Settings a run cannot work with (e.g. a limiter for zero channels).
  static ProcessorError invalid_settings(std::string text) {
    return ProcessorError(Kind::InvalidSettings, std::move(text));
  }

  Kind kind() const { return kind_; }
  // The system error of Io; an empty code for the other kinds.
  std::error_code io_code() const;
  // The carried media error of MediaIo, nullptr for the other kinds.
  const media_io::MediaIoError* media_io_error() const;
  // The carried plan-rule error of AudioCore, nullptr for the other kinds.
  const PlanError* plan_error() const;
  // The carried meter error of Analyzer, nullptr for the other kinds.
  const analyzer::AnalyzerError* analyzer_error() const;
  // The carried text of Verification, SameFile, DestinationExists, InvalidSettings and
  // the text of Io; empty for the other kinds.
  std::string text() const;

  // The full display text, e.g. "Media I/O error: Audio decode error: ...".
  std::string to_string() const;

  // Same kind and same carried value.
  bool operator==(const ProcessorError& other) const;

 private:
  explicit ProcessorError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::error_code code_;  // Io
  std::string text_;      // Io, Verification, SameFile, DestinationExists, InvalidSettings
  std::optional<PlanError> plan_;
  std::optional<media_io::MediaIoError> media_io_;
  std::optional<analyzer::AnalyzerError> analyzer_;
};

template <typename T>
using Result = tl::expected<T, ProcessorError>;

// The failure of a step that saw the cancel flag raised.
inline tl::unexpected<ProcessorError> cancelled_error() {
  return tl::make_unexpected(ProcessorError::cancelled());
}

}  // namespace corvantis::processor
