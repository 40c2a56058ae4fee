#include "corvantis/processor/error.hpp"

#include <cmath>

namespace corvantis::processor {

ProcessorError ProcessorError::io(std::error_code code) {
  return ProcessorError(Kind::Io, IoPayload{code, media_io::system_error_text(code)});
}

ProcessorError ProcessorError::io(std::error_code code, std::string text) {
  return ProcessorError(Kind::Io, IoPayload{code, std::move(text)});
}

bool ProcessorError::PlanPayload::operator==(const PlanPayload& other) const {
  // The same rejected number, NaN included, and the same text.
  const double a = error.value();
  const double b = other.error.value();
  return error.kind() == other.error.kind() && (a == b || (std::isnan(a) && std::isnan(b))) &&
         error.text() == other.error.text();
}

ProcessorError ProcessorError::audio_core(PlanError error) {
  return ProcessorError(Kind::AudioCore, PlanPayload{std::move(error)});
}

ProcessorError ProcessorError::media_io(media_io::MediaIoError error) {
  return ProcessorError(Kind::MediaIo, std::move(error));
}

ProcessorError ProcessorError::from_media_io(media_io::MediaIoError error) {
  if (error.kind() == media_io::MediaIoError::Kind::Cancelled) {
    return cancelled();
  }
  return media_io(std::move(error));
}

ProcessorError ProcessorError::analyzer(analyzer::AnalyzerError error) {
  return ProcessorError(Kind::Analyzer, std::move(error));
}

ProcessorError ProcessorError::from_analyzer(analyzer::AnalyzerError error) {
  if (error.kind() == analyzer::AnalyzerError::Kind::Cancelled) {
    return cancelled();
  }
  return analyzer(std::move(error));
}

std::error_code ProcessorError::io_code() const {
  if (const auto* io = std::get_if<IoPayload>(&payload_)) {
    return io->code;
  }
  return {};
}

const media_io::MediaIoError* ProcessorError::media_io_error() const {
  return std::get_if<media_io::MediaIoError>(&payload_);
}

const PlanError* ProcessorError::plan_error() const {
  const auto* plan = std::get_if<PlanPayload>(&payload_);
  return plan != nullptr ? &plan->error : nullptr;
}

const analyzer::AnalyzerError* ProcessorError::analyzer_error() const {
  return std::get_if<analyzer::AnalyzerError>(&payload_);
}

std::string ProcessorError::text() const {
  if (const auto* io = std::get_if<IoPayload>(&payload_)) {
    return io->text;
  }
  if (const auto* text = std::get_if<std::string>(&payload_)) {
    return *text;
  }
  return {};
}

std::string ProcessorError::to_string() const {
  switch (kind_) {
    case Kind::Io:
      return "I/O error: " + text();
    case Kind::AudioCore:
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
  return text();
}

}  // namespace corvantis::processor
