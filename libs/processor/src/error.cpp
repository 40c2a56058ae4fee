/*
 * Builds ProcessorError values of each kind, each holding only its own payload (an error code and
 * text, a plan error, a media or analyzer error), and renders them as text. The from_ factories
 * turn a cancelled media or analyzer error into the processor's own Cancelled kind, so callers see
 * one cancel kind whatever layer stopped the work. Equality compares every payload and treats two
 * NaN plan values as equal.
 */
#include "corvantis/processor/error.hpp"

#include <cmath>

namespace corvantis::processor {

ProcessorError ProcessorError::io(std::error_code code) {
  // The text is the system's message for the code, so both fields always agree.
  return io(code, media_io::system_error_text(code));
}

ProcessorError ProcessorError::io(std::error_code code, std::string text) {
  ProcessorError error(Kind::Io, std::move(text));
  error.code_ = code;
  return error;
}

ProcessorError ProcessorError::audio_core(PlanError plan) {
  ProcessorError error(Kind::AudioCore);
  error.plan_ = std::move(plan);
  return error;
}

ProcessorError ProcessorError::media_io(media_io::MediaIoError media) {
  ProcessorError error(Kind::MediaIo);
  error.media_io_ = std::move(media);
  return error;
}

ProcessorError ProcessorError::from_media_io(media_io::MediaIoError media) {
  if (media.kind() == media_io::MediaIoError::Kind::Cancelled) {
    return cancelled();
  }
  return ProcessorError::media_io(std::move(media));
}

ProcessorError ProcessorError::analyzer(analyzer::AnalyzerError meter) {
  ProcessorError error(Kind::Analyzer);
  error.analyzer_ = std::move(meter);
  return error;
}

ProcessorError ProcessorError::from_analyzer(analyzer::AnalyzerError meter) {
  if (meter.kind() == analyzer::AnalyzerError::Kind::Cancelled) {
    return cancelled();
  }
  return ProcessorError::analyzer(std::move(meter));
}

std::error_code ProcessorError::io_code() const {
  return code_;
}

const media_io::MediaIoError* ProcessorError::media_io_error() const {
  return media_io_ ? &*media_io_ : nullptr;
}

const PlanError* ProcessorError::plan_error() const {
  return plan_ ? &*plan_ : nullptr;
}

const analyzer::AnalyzerError* ProcessorError::analyzer_error() const {
  return analyzer_ ? &*analyzer_ : nullptr;
}

std::string ProcessorError::text() const {
  return text_;
}

bool ProcessorError::operator==(const ProcessorError& other) const {
  if (kind_ != other.kind_ || code_ != other.code_ || text_ != other.text_ ||
      media_io_ != other.media_io_ || analyzer_ != other.analyzer_ ||
      plan_.has_value() != other.plan_.has_value()) {
    return false;
  }
  // Both plan payloads are absent here, so the fields compared above already decide equality.
  if (!plan_) return true;
  // The same rejected number, NaN included, and the same text.
  const double a = plan_->value();
  const double b = other.plan_->value();
  // NaN never equals itself, so without the isnan test two errors rejecting the same NaN value
  // would compare unequal.
  return plan_->kind() == other.plan_->kind() && (a == b || (std::isnan(a) && std::isnan(b))) &&
         plan_->text() == other.plan_->text();
}

std::string ProcessorError::to_string() const {
  switch (kind_) {
    case Kind::Io:
      return "I/O error: " + text();
    case Kind::AudioCore:
      // For the AudioCore, MediaIo and Analyzer kinds the matching payload is expected to be set,
      // as the factories above do; it is read here without a check.
      return "Audio core error: " + plan_error()->to_string();
    case Kind::MediaIo:
      return "Media I/O error: " + media_io_error()->to_string();
    case Kind::Analyzer:
      return "Analyzer error: " + analyzer_error()->to_string();
    case Kind::Cancelled:
      return "Processing cancelled by user";
    case Kind::Verification:
      return "Output verification failed: " + text();
    case Kind::SameFile:
      return "Source and destination paths resolve to the same file: " + text();
    case Kind::DestinationExists:
      return "Destination file already exists: " + text();
    case Kind::InvalidSettings:
      return "Invalid processing settings: " + text();
  }
  // Reached when kind_ matches none of the cases above; the bare text is returned.
  return text();
}

}  // namespace corvantis::processor
