#include "corvantis/audio_core/processing_plan.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "corvantis/audio_core/text.hpp"

namespace corvantis::audio_core {

namespace {

using Presence = JsonField::Presence;

constexpr std::size_t kFieldCount = 15;
constexpr std::size_t kModeField = 3;
constexpr std::size_t kPathField = 8;
// Fields 14 and 15 (the two flags) may be left out of the array form.
constexpr std::size_t kRequiredArrayLength = 13;
constexpr std::size_t kMaxNesting = 128;
constexpr std::string_view kRecordName = "ProcessingPlan";
constexpr std::string_view kArrayLengthText = "struct ProcessingPlan with 15 elements";

// The fields of `plan` in declaration order, reading into it.
std::array<JsonField, kFieldCount> plan_fields(ProcessingPlan& plan) {
  auto set_true = [](bool& flag) { return [&flag] { flag = true; }; };
  return {{
      {"sourceFileId", Presence::Required, read_into(plan.source_file_id, read_text)},
      {"targetLufs", Presence::Required, read_into(plan.target_lufs, read_f64)},
      {"truePeakCeilingDbtp", Presence::Required, read_into(plan.true_peak_ceiling_dbtp, read_f64)},
      {"mode", Presence::Required, read_into(plan.mode, processing_mode_from_value)},
      {"requestedGainDb", Presence::Required, read_into(plan.requested_gain_db, read_f64)},
      {"gainAchievableWithoutLimitingDb", Presence::Required,
       read_into(plan.gain_achievable_without_limiting_db, read_f64)},
      {"appliedGainDb", Presence::Required, read_into(plan.applied_gain_db, read_f64)},
      {"shortfallDb", Presence::Required, read_into(plan.shortfall_db, read_f64)},
      {"selectedPath", Presence::Required,
       read_into(plan.selected_path, processing_path_from_value)},
      {"reEncodingRequired", Presence::Required, read_into(plan.re_encoding_required, read_bool)},
      {"destinationPath", Presence::Required, read_into(plan.destination_path, read_path)},
      {"predictedOutputTruePeakDbtp", Presence::Required,
       read_into(plan.predicted_output_true_peak_dbtp, read_f64)},
      {"warnings", Presence::Required, read_into(plan.warnings, read_texts)},
      {"neutralizeReplaygain", Presence::Defaulted,
       read_into(plan.neutralize_replaygain, read_bool), set_true(plan.neutralize_replaygain)},
      {"allowFrameGain", Presence::Defaulted, read_into(plan.allow_frame_gain, read_bool),
       set_true(plan.allow_frame_gain)},
  }};
}

JsonResult<ProcessingPlan> read_form(const JsonValue& value) {
  ProcessingPlan plan;
  const auto fields = plan_fields(plan);
  if (auto read = read_record(value, kRecordName, fields); !read) {
    return tl::make_unexpected(std::move(read.error()));
  }
  return plan;
}

// Reads a plan straight from JSON text, keeping the position of every error.
// Field values are parsed into a JSON value and then read by the same value
// readers as the parsed forms; the two enumerations are read from the text itself.
class PlanTextReader {
 public:
  explicit PlanTextReader(std::string_view text) : text_(text) {}

  JsonResult<ProcessingPlan> read() {
    ProcessingPlan plan;
    auto fields = plan_fields(plan);
    skip_whitespace();
    if (at_end()) return fail_syntax("EOF while parsing a value");
    if (peek() == '{') {
      if (auto read = read_object(plan, fields); !read) return unexpected(read.error());
    } else if (peek() == '[') {
      if (auto read = read_array(plan, fields); !read) return unexpected(read.error());
    } else {
      auto value = parse_value();
      if (!value) return unexpected(value.error());
      return fail_after_value(invalid_type_error(*value, "struct ProcessingPlan"));
    }
    skip_whitespace();
    if (!at_end()) return fail_syntax("trailing characters");
    return plan;
  }

 private:
  static tl::unexpected<JsonError> unexpected(JsonError error) {
    return tl::make_unexpected(std::move(error));
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_whitespace() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  // The error with the line and column of the byte at `offset` (1-based; the
  // column after the last byte at the end of the text).
  JsonError at(std::size_t offset, std::string message) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return {fmt::format("{} at line {} column {}", message, line, offset - line_start + 1)};
  }

  tl::unexpected<JsonError> fail_syntax(std::string_view message) const {
    return unexpected(at(pos_, std::string(message)));
  }
  // An error about the value that ends just before the current position.
  tl::unexpected<JsonError> fail_after_value(JsonError error) const {
    return unexpected(at(pos_ > 0 ? pos_ - 1 : 0, std::move(error.message)));
  }

  JsonResult<void> enter() {
    if (++depth_ > kMaxNesting) return fail_syntax("recursion limit exceeded");
    return {};
  }

  std::optional<std::size_t> field_index(std::string_view key) const {
    static constexpr std::array<std::string_view, kFieldCount> kKeys{
        "sourceFileId",
        "targetLufs",
        "truePeakCeilingDbtp",
        "mode",
        "requestedGainDb",
        "gainAchievableWithoutLimitingDb",
        "appliedGainDb",
        "shortfallDb",
        "selectedPath",
        "reEncodingRequired",
        "destinationPath",
        "predictedOutputTruePeakDbtp",
        "warnings",
        "neutralizeReplaygain",
        "allowFrameGain"};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i] == key) return i;
    }
    return std::nullopt;
  }

  // Reads the value of field `index` at the current position into the plan.
  JsonResult<void> read_field(std::size_t index, ProcessingPlan& plan,
                              std::span<JsonField> fields) {
    if (index == kModeField) {
      auto variant = read_enum_text(kProcessingModeNames);
      if (!variant) return unexpected(variant.error());
      plan.mode = static_cast<ProcessingMode>(*variant);
      return {};
    }
    if (index == kPathField) {
      auto variant = read_enum_text(kProcessingPathNames);
      if (!variant) return unexpected(variant.error());
      plan.selected_path = static_cast<ProcessingPath>(*variant);
      return {};
    }
    auto value = parse_value();
    if (!value) return unexpected(value.error());
    if (auto read = fields[index].read(*value); !read) return fail_after_value(read.error());
    return {};
  }

  JsonResult<void> read_object(ProcessingPlan& plan, std::span<JsonField> fields) {
    if (auto entered = enter(); !entered) return entered;
    ++pos_;  // '{'
    std::array<bool, kFieldCount> seen{};
    skip_whitespace();
    if (!at_end() && peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        skip_whitespace();
        if (at_end()) return fail_syntax("EOF while parsing an object");
        if (peek() != '"') return fail_syntax("key must be a string");
        auto key = parse_string();
        if (!key) return unexpected(key.error());
        const auto index = field_index(*key);
        if (index && seen[*index]) return fail_after_value(duplicate_field_error(*key));
        skip_whitespace();
        if (at_end()) return fail_syntax("EOF while parsing an object");
        if (peek() != ':') return fail_syntax("expected `:`");
        ++pos_;
        if (index) {
          if (auto read = read_field(*index, plan, fields); !read) return read;
          seen[*index] = true;
        } else if (auto skipped = parse_value(); !skipped) {
          return unexpected(skipped.error());
        }
        skip_whitespace();
        if (at_end()) return fail_syntax("EOF while parsing an object");
        if (peek() == '}') {
          ++pos_;
          break;
        }
        if (peek() != ',') return fail_syntax("expected `,` or `}`");
        ++pos_;
        skip_whitespace();
        if (!at_end() && peek() == '}') return fail_syntax("trailing comma");
      }
    }
    --depth_;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (seen[i]) continue;
      if (fields[i].presence == Presence::Required) {
        return fail_after_value(missing_field_error(fields[i].key));
      }
      if (fields[i].set_default) fields[i].set_default();
    }
    return {};
  }

  JsonResult<void> read_array(ProcessingPlan& plan, std::span<JsonField> fields) {
    if (auto entered = enter(); !entered) return entered;
    ++pos_;  // '['
    std::size_t count = 0;
    skip_whitespace();
    if (!at_end() && peek() == ']') {
      ++pos_;
    } else {
      for (;;) {
        if (auto read = read_field(count, plan, fields); !read) return read;
        ++count;
        skip_whitespace();
        if (at_end()) return fail_syntax("EOF while parsing a list");
        if (peek() == ']') {
          ++pos_;
          break;
        }
        if (peek() != ',') return fail_syntax("expected `,` or `]`");
        if (count == kFieldCount) return fail_syntax("trailing characters");
        ++pos_;
        skip_whitespace();
        if (!at_end() && peek() == ']') return fail_syntax("trailing comma");
      }
    }
    --depth_;
    if (count < kRequiredArrayLength) {
      return fail_after_value(invalid_length_error(count, kArrayLengthText));
    }
    for (std::size_t i = count; i < kFieldCount; ++i) {
      if (fields[i].set_default) fields[i].set_default();
    }
    return {};
  }

  // An enumeration from text: its name as a string, or {"Name": null}.
  JsonResult<std::size_t> read_enum_text(std::span<const std::string_view> names) {
    auto match = [&](const std::string& text) -> JsonResult<std::size_t> {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return i;
      }
      return fail_after_value(unknown_variant_error(text, names));
    };
    skip_whitespace();
    if (at_end()) return fail_syntax("EOF while parsing a value");
    if (peek() == '"') {
      auto text = parse_string();
      if (!text) return unexpected(text.error());
      return match(*text);
    }
    if (peek() != '{') return fail_syntax("expected value");
    if (auto entered = enter(); !entered) return unexpected(entered.error());
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail_syntax("EOF while parsing an object");
    if (peek() != '"') return fail_syntax("key must be a string");
    auto key = parse_string();
    if (!key) return unexpected(key.error());
    auto index = match(*key);
    if (!index) return index;
    skip_whitespace();
    if (at_end()) return fail_syntax("EOF while parsing an object");
    if (peek() != ':') return fail_syntax("expected `:`");
    ++pos_;
    auto unit = parse_value();
    if (!unit) return unexpected(unit.error());
    if (!unit->is_null()) return fail_after_value(invalid_type_error(*unit, "unit"));
    skip_whitespace();
    if (at_end()) return fail_syntax("EOF while parsing an object");
    if (peek() != '}') return fail_syntax("expected `}`");
    ++pos_;
    --depth_;
    return index;
  }

  // ---- generic JSON values ----

  JsonResult<JsonValue> parse_value() {
    skip_whitespace();
    if (at_end()) return fail_syntax("EOF while parsing a value");
    switch (peek()) {
      case '{':
        return parse_object_value();
      case '[':
        return parse_array_value();
      case '"': {
        auto text = parse_string();
        if (!text) return unexpected(text.error());
        return JsonValue(std::move(*text));
      }
      case 't':
        return parse_literal("true", JsonValue(true));
      case 'f':
        return parse_literal("false", JsonValue(false));
      case 'n':
        return parse_literal("null", JsonValue(nullptr));
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number();
        return fail_syntax("expected value");
    }
  }

  JsonResult<JsonValue> parse_literal(std::string_view word, JsonValue value) {
    for (const char c : word) {
      if (at_end()) return fail_syntax("EOF while parsing a value");
      if (peek() != c) return fail_syntax("expected ident");
      ++pos_;
    }
    return value;
  }

  JsonResult<JsonValue> parse_object_value() {
    if (auto entered = enter(); !entered) return unexpected(entered.error());
    ++pos_;
    JsonValue object = JsonValue::object();
    skip_whitespace();
    if (!at_end() && peek() == '}') {
      ++pos_;
      --depth_;
      return object;
    }
    for (;;) {
      skip_whitespace();
      if (at_end()) return fail_syntax("EOF while parsing an object");
      if (peek() != '"') return fail_syntax("key must be a string");
      auto key = parse_string();
      if (!key) return unexpected(key.error());
      skip_whitespace();
      if (at_end()) return fail_syntax("EOF while parsing an object");
      if (peek() != ':') return fail_syntax("expected `:`");
      ++pos_;
      auto member = parse_value();
      if (!member) return member;
      object[*key] = std::move(*member);
      skip_whitespace();
      if (at_end()) return fail_syntax("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        --depth_;
        return object;
      }
      if (peek() != ',') return fail_syntax("expected `,` or `}`");
      ++pos_;
      skip_whitespace();
      if (!at_end() && peek() == '}') return fail_syntax("trailing comma");
    }
  }

  JsonResult<JsonValue> parse_array_value() {
    if (auto entered = enter(); !entered) return unexpected(entered.error());
    ++pos_;
    JsonValue array = JsonValue::array();
    skip_whitespace();
    if (!at_end() && peek() == ']') {
      ++pos_;
      --depth_;
      return array;
    }
    for (;;) {
      auto element = parse_value();
      if (!element) return element;
      array.push_back(std::move(*element));
      skip_whitespace();
      if (at_end()) return fail_syntax("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        --depth_;
        return array;
      }
      if (peek() != ',') return fail_syntax("expected `,` or `]`");
      ++pos_;
      skip_whitespace();
      if (!at_end() && peek() == ']') return fail_syntax("trailing comma");
    }
  }

  JsonResult<unsigned> parse_hex4() {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_syntax("EOF while parsing a string");
      const char c = peek();
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail_syntax("invalid escape");
      }
      code = code * 16 + digit;
      ++pos_;
    }
    return code;
  }

  // A JSON string at the current position (which holds the opening quote).
  JsonResult<std::string> parse_string() {
    const std::size_t start = pos_;
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) return fail_syntax("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        ++pos_;
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail_syntax("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail_syntax("EOF while parsing a string");
      const char escape = peek();
      ++pos_;
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto code = parse_hex4();
          if (!code) return unexpected(code.error());
          if (*code >= 0xDC00 && *code <= 0xDFFF) {
            return fail_syntax("lone trailing surrogate in hex escape");
          }
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") {
              return fail_syntax("lone leading surrogate in hex escape");
            }
            pos_ += 2;
            auto low = parse_hex4();
            if (!low) return unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) {
              return fail_syntax("lone leading surrogate in hex escape");
            }
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(*code));
          break;
        }
        default:
          --pos_;
          return fail_syntax("invalid escape");
      }
    }
    if (!is_valid_utf8(out)) {
      return unexpected(at(start, "invalid unicode code point"));
    }
    return out;
  }

  JsonResult<JsonValue> parse_number() {
    const std::size_t start = pos_;
    auto digits = [this] {
      std::size_t n = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_, ++n;
      return n;
    };
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return fail_syntax("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return fail_syntax("invalid number");
    }
    bool integer = true;
    if (!at_end() && peek() == '.') {
      ++pos_;
      integer = false;
      if (digits() == 0)
        return fail_syntax(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      integer = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (digits() == 0)
        return fail_syntax(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (integer) {
      if (negative) {
        std::int64_t value = 0;
        if (auto [end, ec] = std::from_chars(first, last, value);
            ec == std::errc() && end == last) {
          return JsonValue(value);
        }
      } else {
        std::uint64_t value = 0;
        if (auto [end, ec] = std::from_chars(first, last, value);
            ec == std::errc() && end == last) {
          return JsonValue(value);
        }
      }
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
      // Too small to represent reads as zero; too large is an error.
      const bool tiny = token.find("e-") != std::string_view::npos ||
                        token.find("E-") != std::string_view::npos ||
                        token.substr(negative ? 1 : 0, 2) == "0.";
      if (!tiny) return fail_syntax("number out of range");
      return JsonValue(negative ? -0.0 : 0.0);
    }
    if (ec != std::errc() || end != last) return fail_syntax("invalid number");
    return JsonValue(value);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace

JsonResult<ProcessingPlan> processing_plan_from_value(const JsonValue& value) {
  return read_form(value);
}

JsonResult<ProcessingPlan> processing_plan_from_array(const JsonValue& array) {
  return read_form(array);
}

JsonResult<ProcessingPlan> read_processing_plan(const JsonValue& value) {
  return read_form(value);
}

JsonResult<ProcessingPlan> parse_plan_json(std::string_view text) {
  return PlanTextReader(text).read();
}

JsonResult<void> serialize_processing_plan(std::string& out, const ProcessingPlan& plan) {
  if (!is_valid_utf8(plan.destination_path)) {
    return tl::make_unexpected(JsonError{std::string(kInvalidPathText)});
  }
  JsonObjectWriter w(out);
  w.text("sourceFileId", plan.source_file_id)
      .f64("targetLufs", plan.target_lufs)
      .f64("truePeakCeilingDbtp", plan.true_peak_ceiling_dbtp);
  write_json_enum(w.raw("mode"), plan.mode);
  w.f64("requestedGainDb", plan.requested_gain_db)
      .f64("gainAchievableWithoutLimitingDb", plan.gain_achievable_without_limiting_db)
      .f64("appliedGainDb", plan.applied_gain_db)
      .f64("shortfallDb", plan.shortfall_db);
  write_json_enum(w.raw("selectedPath"), plan.selected_path);
  w.boolean("reEncodingRequired", plan.re_encoding_required)
      .text("destinationPath", plan.destination_path)
      .f64("predictedOutputTruePeakDbtp", plan.predicted_output_true_peak_dbtp)
      .texts("warnings", plan.warnings)
      .boolean("neutralizeReplaygain", plan.neutralize_replaygain)
      .boolean("allowFrameGain", plan.allow_frame_gain);
  w.finish();
  return {};
}

JsonResult<std::string> processing_plan_to_json(ProcessingPlan plan) {
  std::string out;
  out.reserve(128);
  if (auto written = serialize_processing_plan(out, plan); !written) {
    return tl::make_unexpected(std::move(written.error()));
  }
  return out;
}

}  // namespace corvantis::audio_core
