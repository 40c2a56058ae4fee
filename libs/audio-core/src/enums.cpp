/*
 * Turns each enumeration into its name and back, using name tables in which a name's position is
 * the enumerator's numeric value. `to_string` indexes the table directly. The JSON readers go
 * through `read_enum_index`, which accepts a bare string or a one-key map whose value is null, and
 * then cast the index back.
 */
#include "corvantis/audio_core/enums.hpp"

namespace corvantis::audio_core {

namespace {

// The index is below N because `read_enum_index` only returns positions it matched in `names`, so
// the cast needs no further check.
template <typename Enum, std::size_t N>
JsonResult<Enum> read_enum(const JsonValue& value, const std::array<std::string_view, N>& names) {
  auto index = read_enum_index(value, names);
  if (!index) return tl::make_unexpected(std::move(index.error()));
  return static_cast<Enum>(*index);
}

}  // namespace

// The enumerator's numeric value picks its name, so the table order decides the text that is
// written.
std::string_view to_string(ProcessingMode value) {
  return kProcessingModeNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(ProcessingPath value) {
  return kProcessingPathNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(CheckStatus value) {
  return kCheckStatusNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(VerificationStatus value) {
  return kVerificationStatusNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(ImportPhase value) {
  return kImportPhaseNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(PathKind value) {
  return kPathKindNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(ErrorKind value) {
  return kErrorKindNames[static_cast<std::size_t>(value)];
}

JsonResult<ProcessingMode> processing_mode_from_value(const JsonValue& value) {
  return read_enum<ProcessingMode>(value, kProcessingModeNames);
}
JsonResult<ProcessingPath> processing_path_from_value(const JsonValue& value) {
  return read_enum<ProcessingPath>(value, kProcessingPathNames);
}
JsonResult<CheckStatus> check_status_from_value(const JsonValue& value) {
  return read_enum<CheckStatus>(value, kCheckStatusNames);
}
JsonResult<VerificationStatus> verification_status_from_value(const JsonValue& value) {
  return read_enum<VerificationStatus>(value, kVerificationStatusNames);
}
JsonResult<ErrorKind> error_kind_from_value(const JsonValue& value) {
  return read_enum<ErrorKind>(value, kErrorKindNames);
}

// Does a linear, case-sensitive comparison over `kErrorKindNames`. The first match wins. An
// unknown name gives none rather than the error text that `error_kind_from_value` would produce.
std::optional<ErrorKind> error_kind_named(std::string_view name) {
  for (std::size_t i = 0; i < kErrorKindNames.size(); ++i) {
    if (kErrorKindNames[i] == name) return static_cast<ErrorKind>(i);
  }
  return std::nullopt;
}

}  // namespace corvantis::audio_core
