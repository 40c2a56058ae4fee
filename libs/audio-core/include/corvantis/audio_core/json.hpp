#pragma once

// The JSON rules shared by every record: a compact writer with fixed key order and
// number forms, and value readers whose errors name what was found and what was
// expected. Parsing a value is nlohmann::json's and records read from its values; a
// stored record's text can also be read directly by its field table (stricter, with
// the line and column of every error).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "corvantis/audio_core/text.hpp"

namespace corvantis::audio_core {

using JsonValue = nlohmann::json;

// One reader or writer failure, as a display text.
struct JsonError {
  std::string message;
  bool operator==(const JsonError&) const = default;
};

template <typename T>
using JsonResult = tl::expected<T, JsonError>;

// ---- error texts -------------------------------------------------------------

// How a parsed value is named in an error: "null", "boolean `true`", "integer `5`",
// "floating point `5.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const JsonValue& value);
JsonError missing_field_error(std::string_view key);
JsonError invalid_type_error(const JsonValue& found, std::string_view expected);
JsonError invalid_value_error(std::string_view found, std::string_view expected);
JsonError invalid_length_error(std::size_t length, std::string_view expected);
JsonError unknown_variant_error(std::string_view text, std::span<const std::string_view> names);
JsonError duplicate_field_error(std::string_view key);

// ---- writing -----------------------------------------------------------------

// Appends `text` as a JSON string: quote, backslash and control characters escaped,
// everything else (slash and non-ASCII included) unchanged.
void write_json_string(std::string& out, std::string_view text);
// Shortest text that reads back as the same double; a whole number keeps ".0";
// NaN and infinities are written as null.
void write_json_f64(std::string& out, double value);
std::string format_json_f64(double value);

inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// Writes one compact object field by field, in the order the calls are made.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out);
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

  JsonObjectWriter& text(std::string_view key, std::string_view value);
  JsonObjectWriter& optional_text(std::string_view key, const std::optional<std::string>& value);
  JsonObjectWriter& f64(std::string_view key, double value);
  JsonObjectWriter& optional_f64(std::string_view key, std::optional<double> value);
  JsonObjectWriter& u64(std::string_view key, std::uint64_t value);
  JsonObjectWriter& optional_u64(std::string_view key, std::optional<std::uint64_t> value);
  JsonObjectWriter& i64(std::string_view key, std::int64_t value);
  JsonObjectWriter& optional_i64(std::string_view key, std::optional<std::int64_t> value);
  JsonObjectWriter& boolean(std::string_view key, bool value);
  JsonObjectWriter& texts(std::string_view key, const std::vector<std::string>& values);
  JsonObjectWriter& null(std::string_view key);
  // A path is text that must be valid UTF-8; otherwise the whole write fails.
  JsonResult<void> path(std::string_view key, std::string_view value);
  JsonResult<void> optional_path(std::string_view key, const std::optional<std::string>& value);
  // Writes the key and returns the buffer so the caller appends the value itself
  // (a nested record, an enumeration, a list of records).
  std::string& raw(std::string_view key);
  void finish();

 private:
  void key(std::string_view key);
  std::string& out_;
  bool first_ = true;
};

// ---- reading values ----------------------------------------------------------

JsonResult<std::string> read_text(const JsonValue& value);
JsonResult<std::string> read_path(const JsonValue& value);
JsonResult<bool> read_bool(const JsonValue& value);
JsonResult<double> read_f64(const JsonValue& value);
JsonResult<std::uint16_t> read_u16(const JsonValue& value);
JsonResult<std::uint32_t> read_u32(const JsonValue& value);
JsonResult<std::uint64_t> read_u64(const JsonValue& value);
JsonResult<std::int32_t> read_i32(const JsonValue& value);
JsonResult<std::int64_t> read_i64(const JsonValue& value);
JsonResult<std::vector<std::string>> read_texts(const JsonValue& value);

// null reads as absent; anything else through `read`.
template <typename T, typename Reader>
JsonResult<std::optional<T>> read_optional(const JsonValue& value, Reader&& read) {
  if (value.is_null()) return std::optional<T>{};
  auto inner = read(value);
  if (!inner) return tl::make_unexpected(std::move(inner.error()));
  return std::optional<T>{std::move(*inner)};
}

// Reads an enumeration from a parsed value: its variant name as a string, or a
// one-key object {"Name": null}. Returns the variant's position in `names`.
JsonResult<std::size_t> read_enum_index(const JsonValue& value,
                                        std::span<const std::string_view> names);

// Reads a list of records: the value must be an array, each element read in turn.
template <typename T, typename Reader>
JsonResult<std::vector<T>> read_list(const JsonValue& value, Reader&& read) {
  if (!value.is_array()) return tl::make_unexpected(invalid_type_error(value, "a sequence"));
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    auto item = read(element);
    if (!item) return tl::make_unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// ---- reading records ---------------------------------------------------------

// One declared field of a record: its key, how a present value is read into the
// record, what happens when it is missing and, for an enumeration, its variant names
// (a reader of JSON text checks the name where it stands in the text).
struct JsonField {
  enum class Presence {
    Required,              // a missing key or array element fails
    Optional,              // a missing key reads as absent; the array form still needs it
    OptionalArrayDefault,  // as Optional, but an array ending before it reads it as absent
    Defaulted              // a missing key or array element takes `set_default`
  };
  std::string_view key;
  Presence presence;
  std::function<JsonResult<void>(const JsonValue&)> read;
  std::function<void()> set_default = {};
  std::span<const std::string_view> variants = {};
};

// A field reader that stores what `reader` returns into `target`.
template <typename T, typename Reader>
std::function<JsonResult<void>(const JsonValue&)> read_into(T& target, Reader reader) {
  return [&target, reader](const JsonValue& value) -> JsonResult<void> {
    auto read = reader(value);
    if (!read) return tl::make_unexpected(std::move(read.error()));
    target = std::move(*read);
    return {};
  };
}

JsonResult<std::optional<double>> read_optional_f64(const JsonValue& value);
JsonResult<std::optional<std::string>> read_optional_text(const JsonValue& value);

// Reads a record from its object form or its array form by the shared rules. The
// fields are given in declaration order; `name` is the record's name for errors.
JsonResult<void> read_record(const JsonValue& value, std::string_view name,
                             std::span<const JsonField> fields);

}  // namespace corvantis::audio_core
