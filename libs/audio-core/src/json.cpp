/*
 * Holds the JSON plumbing shared by every record: error texts in one uniform phrasing, writers
 * that append compact JSON to a caller's string, typed readers over an already parsed `JsonValue`,
 * and `read_record`. `read_record` fills a record from a table of `JsonField` entries, taking
 * either a keyed object or a positional array. Each reader stops at the first error and returns
 * it. Among the writers only the path variants check their input.
 */
#include "corvantis/audio_core/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace corvantis::audio_core {

namespace {

// Wraps an error so that a `JsonResult` of any value type can return it.
tl::unexpected<JsonError> fail(JsonError error) {
  return tl::make_unexpected(std::move(error));
}

// Accepts an unsigned number, or a signed one that is not negative, within the range of T. For
// u16, 70000 gives "invalid value: integer `70000`, expected u16". A value of -1 gives "invalid
// value: integer `-1`, expected u16". A float such as 1.0 is a type error even when it is whole.
template <typename T>
JsonResult<T> read_unsigned(const JsonValue& value, std::string_view type_name) {
  // A value built in code may hold a non-negative integer in the signed form.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    const auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) {
      return fail(invalid_value_error(fmt::format("integer `{}`", n), type_name));
    }
    return static_cast<T>(n);
  }
  // Only a negative integer reaches this branch, because the non-negative ones were taken above.
  if (value.is_number_integer()) {  // negative
    return fail(
        invalid_value_error(fmt::format("integer `{}`", value.get<std::int64_t>()), type_name));
  }
  return fail(invalid_type_error(value, type_name));
}

// Checks an unsigned number against the upper bound only and a signed one against both bounds. For
// example, 3000000000 read as i32 fails as an invalid value.
template <typename T>
JsonResult<T> read_signed(const JsonValue& value, std::string_view type_name) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return fail(invalid_value_error(fmt::format("integer `{}`", n), type_name));
    }
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
      return fail(invalid_value_error(fmt::format("integer `{}`", n), type_name));
    }
    return static_cast<T>(n);
  }
  return fail(invalid_type_error(value, type_name));
}

}  // namespace

// ---- error texts -------------------------------------------------------------

std::string describe_json_value(const JsonValue& value) {
  // These texts fill the "invalid type: X" part of errors. A string is shown quoted and escaped by
  // `write_json_string`, and a float is shown through `format_json_f64`, so 2 stored as a double
  // reads "floating point `2.0`".
  switch (value.type()) {
    case JsonValue::value_t::null:
      return "null";
    case JsonValue::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case JsonValue::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case JsonValue::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case JsonValue::value_t::number_float:
      return fmt::format("floating point `{}`", format_json_f64(value.get<double>()));
    case JsonValue::value_t::string: {
      std::string out = "string ";
      write_json_string(out, value.get_ref<const std::string&>());
      return out;
    }
    case JsonValue::value_t::array:
      return "sequence";
    case JsonValue::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

JsonError missing_field_error(std::string_view key) {
  return {fmt::format("missing field `{}`", key)};
}

JsonError invalid_type_error(const JsonValue& found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected)};
}

JsonError invalid_value_error(std::string_view found, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", found, expected)};
}

JsonError invalid_length_error(std::size_t length, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", length, expected)};
}

// The wording depends on how many names there are. With names A, B and C, the text "D" gives
// "unknown variant `D`, expected one of `A`, `B`, `C`". With two names the list is joined with
// "or".
JsonError unknown_variant_error(std::string_view text, std::span<const std::string_view> names) {
  std::string expected;
  if (names.empty()) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return {fmt::format("unknown variant `{}`, expected {}", text, expected)};
}

JsonError duplicate_field_error(std::string_view key) {
  return {fmt::format("duplicate field `{}`", key)};
}

// ---- writing -----------------------------------------------------------------

namespace {

// The escape of one byte that cannot stand in a JSON string as it is.
void write_json_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
  }
}

}  // namespace

// Every byte from 0x20 up, including 0x7F and non-ASCII bytes, is copied raw without a UTF-8
// check. Runs of such bytes are appended at once between escapes.
void write_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t plain_from = 0;  // bytes that stand as they are are copied a run at a time
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // The pending plain run must be flushed before the escape so that the bytes keep their order.
    out.append(text.substr(plain_from, i - plain_from));
    write_json_escape(out, byte);
    plain_from = i + 1;
  }
  // Copies the run after the last escape, which is the whole text when nothing needed escaping.
  out.append(text.substr(plain_from));
  out.push_back('"');
}

void write_json_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

std::string format_json_f64(double value) {
  std::string out;
  write_json_f64(out, value);
  return out;
}

// Writes the opening brace at once. The object stays open until `finish` is called, and nothing
// closes it by itself.
JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) {
  out_.push_back('{');
}

// Puts a comma before every key except the first. `first_` is the only state shared by the member
// methods.
void JsonObjectWriter::key(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  write_json_string(out_, key);
  out_.push_back(':');
}

JsonObjectWriter& JsonObjectWriter::text(std::string_view k, std::string_view value) {
  key(k);
  write_json_string(out_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::optional_text(std::string_view k,
                                                  const std::optional<std::string>& value) {
  // An absent value still writes its key, with null.
  return value ? text(k, *value) : null(k);
}

JsonObjectWriter& JsonObjectWriter::f64(std::string_view k, double value) {
  key(k);
  write_json_f64(out_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::optional_f64(std::string_view k, std::optional<double> value) {
  return value ? f64(k, *value) : null(k);
}

JsonObjectWriter& JsonObjectWriter::u64(std::string_view k, std::uint64_t value) {
  key(k);
  out_ += std::to_string(value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::optional_u64(std::string_view k,
                                                 std::optional<std::uint64_t> value) {
  return value ? u64(k, *value) : null(k);
}

JsonObjectWriter& JsonObjectWriter::i64(std::string_view k, std::int64_t value) {
  key(k);
  out_ += std::to_string(value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::optional_i64(std::string_view k,
                                                 std::optional<std::int64_t> value) {
  return value ? i64(k, *value) : null(k);
}

JsonObjectWriter& JsonObjectWriter::boolean(std::string_view k, bool value) {
  key(k);
  out_ += value ? "true" : "false";
  return *this;
}

JsonObjectWriter& JsonObjectWriter::texts(std::string_view k,
                                          const std::vector<std::string>& values) {
  key(k);
  out_.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_.push_back(',');
    write_json_string(out_, values[i]);
  }
  out_.push_back(']');
  return *this;
}

JsonObjectWriter& JsonObjectWriter::null(std::string_view k) {
  key(k);
  out_ += "null";
  return *this;
}

// Checks UTF-8 before writing anything. On failure no key or comma is added and `first_` is
// unchanged, but members this writer already appended stay in `out`. The error text is
// `kInvalidPathText`.
JsonResult<void> JsonObjectWriter::path(std::string_view k, std::string_view value) {
  if (!is_valid_utf8(value)) return fail({std::string(kInvalidPathText)});
  text(k, value);
  return {};
}

JsonResult<void> JsonObjectWriter::optional_path(std::string_view k,
                                                 const std::optional<std::string>& value) {
  if (!value) {
    null(k);
    return {};
  }
  return path(k, *value);
}

// Writes the key and its colon and then hands the buffer to the caller, who must append exactly
// one JSON value before the next member or `finish`.
std::string& JsonObjectWriter::raw(std::string_view k) {
  key(k);
  return out_;
}

void JsonObjectWriter::finish() {
  out_.push_back('}');
}

// ---- reading values ----------------------------------------------------------

JsonResult<std::string> read_text(const JsonValue& value) {
  if (!value.is_string()) return fail(invalid_type_error(value, "a string"));
  return value.get<std::string>();
}

// Differs from `read_text` only in its expected-type wording. No UTF-8 check is made here.
JsonResult<std::string> read_path(const JsonValue& value) {
  if (!value.is_string()) return fail(invalid_type_error(value, "path string"));
  return value.get<std::string>();
}

JsonResult<bool> read_bool(const JsonValue& value) {
  if (!value.is_boolean()) return fail(invalid_type_error(value, "a boolean"));
  return value.get<bool>();
}

// Integers are accepted and converted, so a u64 above 2^53 may be rounded to the nearest double.
JsonResult<double> read_f64(const JsonValue& value) {
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  if (value.is_number_float()) return value.get<double>();
  return fail(invalid_type_error(value, "f64"));
}

JsonResult<std::uint16_t> read_u16(const JsonValue& value) {
  return read_unsigned<std::uint16_t>(value, "u16");
}
JsonResult<std::uint32_t> read_u32(const JsonValue& value) {
  return read_unsigned<std::uint32_t>(value, "u32");
}
JsonResult<std::uint64_t> read_u64(const JsonValue& value) {
  return read_unsigned<std::uint64_t>(value, "u64");
}
JsonResult<std::int32_t> read_i32(const JsonValue& value) {
  return read_signed<std::int32_t>(value, "i32");
}
JsonResult<std::int64_t> read_i64(const JsonValue& value) {
  return read_signed<std::int64_t>(value, "i64");
}

JsonResult<std::vector<std::string>> read_texts(const JsonValue& value) {
  return read_list<std::string>(value, read_text);
}

JsonResult<std::optional<double>> read_optional_f64(const JsonValue& value) {
  return read_optional<double>(value, read_f64);
}

JsonResult<std::optional<std::string>> read_optional_text(const JsonValue& value) {
  return read_optional<std::string>(value, read_text);
}

// Accepts a string, or a map with exactly one key whose value is null, such as {"A":null}. A map
// with zero or two keys gives "invalid value: map, expected map with a single key". {"A":1} gives
// a type error expecting "unit". The key's name is checked before its value.
JsonResult<std::size_t> read_enum_index(const JsonValue& value,
                                        std::span<const std::string_view> names) {
  auto match = [&](const std::string& text) -> JsonResult<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return i;
    }
    return fail(unknown_variant_error(text, names));
  };
  if (value.is_string()) return match(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return fail(invalid_value_error("map", "map with a single key"));
    const auto item = value.items().begin();
    auto index = match(item.key());
    if (!index) return index;
    if (!item.value().is_null()) return fail(invalid_type_error(item.value(), "unit"));
    return index;
  }
  return fail(invalid_type_error(value, "string or map"));
}

// ---- reading records ---------------------------------------------------------

JsonResult<void> read_record(const JsonValue& value, std::string_view name,
                             std::span<const JsonField> fields) {
  using Presence = JsonField::Presence;
  // In the object form, keys that no field names are ignored. A `JsonValue` object holds each key
  // only once, so duplicates cannot arise here.
  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // The parsed object keeps its keys in ascending byte order.
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        // The first failing read stops the whole record. Fields read before it have already been
        // stored through their callbacks. Because keys come in ascending order, when two fields
        // fail, the one with the smaller key is reported.
        if (auto read = fields[i].read(member); !read) return read;
        seen[i] = true;
        break;
      }
    }
    // Missing fields are checked in table order, so the first required one that is absent is
    // named. Defaulted fields get their default, and optional ones keep whatever the target held.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen[i]) continue;
      switch (fields[i].presence) {
        case Presence::Required:
          return fail(missing_field_error(fields[i].key));
        case Presence::Defaulted:
          if (fields[i].set_default) fields[i].set_default();
          break;
        case Presence::Optional:
        case Presence::OptionalArrayDefault:
          break;
      }
    }
    return {};
  }
  // In the array form, element i goes to field i. For a short array, a missing Required or
  // Optional field fails with its position as the length; for example, a 14-field table given 12
  // elements where field 12 is required gives "invalid length 12, expected struct X with 14
  // elements".
  if (value.is_array()) {
    const std::size_t length = value.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < length) {
        if (auto read = fields[i].read(value[i]); !read) return read;
        continue;
      }
      switch (fields[i].presence) {
        case Presence::Defaulted:
          if (fields[i].set_default) fields[i].set_default();
          break;
        case Presence::OptionalArrayDefault:
          break;
        case Presence::Required:
        case Presence::Optional:
          return fail(invalid_length_error(
              i, fmt::format("struct {} with {} elements", name, fields.size())));
      }
    }
    // Extra elements are detected only after every field has been read. For example, 15 elements
    // against 14 fields gives "invalid length 15, expected fewer elements in array".
    if (length > fields.size()) {
      return fail(invalid_length_error(length, "fewer elements in array"));
    }
    return {};
  }
  // Any other type fails, for example "invalid type: null, expected struct X".
  return fail(invalid_type_error(value, fmt::format("struct {}", name)));
}

}  // namespace corvantis::audio_core
