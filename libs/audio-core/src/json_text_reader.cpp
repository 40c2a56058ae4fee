/*
 * Parses JSON text directly and reports each error with its line and column. `JsonLexer` reads
 * tokens and builds generic `JsonValue`s under a strict grammar with a nesting limit of 128.
 * `RecordTextReader` drives it for one record: it walks the top-level object or array member by
 * member and hands each field's value to its `JsonField::read` as soon as it is parsed. It rejects
 * duplicate known keys, skips unknown ones, and checks enumeration names while parsing. Fields
 * read before an error have already been stored through their callbacks.
 */
#include "json_text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "corvantis/audio_core/text.hpp"

namespace corvantis::audio_core {

namespace {

// Each opened object or array counts one level, including the map form of an enumeration. Opening
// level 129 fails.
constexpr std::size_t kMaxNesting = 128;

tl::unexpected<JsonError> unexpected(JsonError error) {
  return tl::make_unexpected(std::move(error));
}

// The tokens of one JSON text, read from the front. Every error names the line and
// column where it arose.
class JsonLexer {
 public:
  explicit JsonLexer(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // Does not check the bounds itself, so every caller tests `at_end` first.
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

  // Skips only the four whitespace bytes that JSON allows. Form feeds and other spaces stay and
  // then fail as unexpected input.
  void skip_whitespace() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  tl::unexpected<JsonError> fail_syntax(std::string_view message) const {
    return unexpected(at(pos_, std::string(message)));
  }
  // An error about the value that ends just before the current position.
  tl::unexpected<JsonError> fail_after_value(JsonError error) const {
    return unexpected(at(pos_ > 0 ? pos_ - 1 : 0, std::move(error.message)));
  }

  // One more level of nesting; `leave` when its closing bracket is read.
  JsonResult<void> enter() {
    if (++depth_ > kMaxNesting) return fail_syntax("recursion limit exceeded");
    return {};
  }
  void leave() { --depth_; }

  // Reads the closing bracket `close` if the container just opened is empty.
  bool close_if_empty(char close) {
    skip_whitespace();
    if (at_end() || peek() != close) return false;
    ++pos_;
    return true;
  }

  // An object's key, the opening quote expected after any whitespace.
  JsonResult<std::string> read_key() {
    skip_whitespace();
    if (at_end()) return fail_syntax("EOF while parsing an object");
    if (peek() != '"') return fail_syntax("key must be a string");
    return parse_string();
  }

  JsonResult<void> read_colon() {
    skip_whitespace();
    if (at_end()) return fail_syntax("EOF while parsing an object");
    if (peek() != ':') return fail_syntax("expected `:`");
    ++pos_;
    return {};
  }

  // What follows a member or element: true when it is `close` (read), false after a
  // comma that another member or element must follow.
  JsonResult<bool> read_separator(char close, std::string_view eof_message) {
    skip_whitespace();
    if (at_end()) return fail_syntax(eof_message);
    if (peek() == close) {
      ++pos_;
      return true;
    }
    if (peek() != ',')
      return fail_syntax(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
    ++pos_;
    skip_whitespace();
    if (!at_end() && peek() == close) return fail_syntax("trailing comma");
    return false;
  }

  // Dispatches on the first byte. A leading '+' or '.' has no case and gives "expected value".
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
      ++pos_;
      if (c != '\\') {
        out.push_back(c);
      } else if (auto escaped = parse_escape(out); !escaped) {
        return unexpected(escaped.error());
      }
    }
    if (!is_valid_utf8(out)) return unexpected(at(start, "invalid unicode code point"));
    return out;
  }

 private:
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

  // Compares the text byte by byte, so "tru" at the end of input gives EOF and "trux" gives
  // "expected ident". The byte after the word is not checked here, so "trueX" fails later at the
  // separator or trailing-text check.
  JsonResult<JsonValue> parse_literal(std::string_view word, JsonValue value) {
    for (const char c : word) {
      if (at_end()) return fail_syntax("EOF while parsing a value");
      if (peek() != c) return fail_syntax("expected ident");
      ++pos_;
    }
    return value;
  }

  // A key repeated within a generic object keeps its last value. Only the record reader rejects
  // duplicates.
  JsonResult<JsonValue> parse_object_value() {
    if (auto entered = enter(); !entered) return unexpected(entered.error());
    ++pos_;
    JsonValue object = JsonValue::object();
    if (close_if_empty('}')) {
      leave();
      return object;
    }
    for (;;) {
      auto key = read_key();
      if (!key) return unexpected(key.error());
      if (auto colon = read_colon(); !colon) return unexpected(colon.error());
      auto member = parse_value();
      if (!member) return member;
      // Assignment replaces any earlier member with the same key.
      object[*key] = std::move(*member);
      auto closed = read_separator('}', "EOF while parsing an object");
      if (!closed) return unexpected(closed.error());
      if (*closed) {
        leave();
        return object;
      }
    }
  }

  JsonResult<JsonValue> parse_array_value() {
    if (auto entered = enter(); !entered) return unexpected(entered.error());
    ++pos_;
    JsonValue array = JsonValue::array();
    if (close_if_empty(']')) {
      leave();
      return array;
    }
    for (;;) {
      auto element = parse_value();
      if (!element) return element;
      array.push_back(std::move(*element));
      auto closed = read_separator(']', "EOF while parsing a list");
      if (!closed) return unexpected(closed.error());
      if (*closed) {
        leave();
        return array;
      }
    }
  }

  // The escape after a backslash (the current position holds its letter), appended
  // to `out`.
  JsonResult<void> parse_escape(std::string& out) {
    static constexpr std::string_view kLetters = "\"\\/bfnrt";
    static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
    if (at_end()) return fail_syntax("EOF while parsing a string");
    const char letter = peek();
    if (letter == 'u') {
      ++pos_;
      return parse_unicode_escape(out);
    }
    const auto found = kLetters.find(letter);
    if (found == std::string_view::npos) return fail_syntax("invalid escape");
    ++pos_;
    out.push_back(kMeanings[found]);
    return {};
  }

  // The four hex digits after "\u", and a second escape after a leading surrogate.
  JsonResult<void> parse_unicode_escape(std::string& out) {
    auto code = parse_hex4();
    if (!code) return unexpected(code.error());
    if (*code >= 0xDC00 && *code <= 0xDFFF) {
      return fail_syntax("lone trailing surrogate in hex escape");
    }
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      // Whitespace or any other byte between the two escapes counts as a lone leading surrogate.
      if (text_.substr(pos_, 2) != "\\u")
        return fail_syntax("lone leading surrogate in hex escape");
      pos_ += 2;
      auto low = parse_hex4();
      if (!low) return unexpected(low.error());
      if (*low < 0xDC00 || *low > 0xDFFF) {
        return fail_syntax("lone leading surrogate in hex escape");
      }
      *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(*code));
    return {};
  }

  // Takes exactly four hex digits, in either case. Fewer digits before the end of input give the
  // EOF error.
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

  std::size_t skip_digits() {
    std::size_t n = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_, ++n;
    return n;
  }

  // A number at the current position (which holds '-' or a digit).
  JsonResult<JsonValue> parse_number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return fail_syntax("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
    } else if (skip_digits() == 0) {
      return fail_syntax("invalid number");
    }
    bool integer = true;
    if (!at_end() && peek() == '.') {
      ++pos_;
      integer = false;
      if (skip_digits() == 0)
        return fail_syntax(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      integer = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (skip_digits() == 0)
        return fail_syntax(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    return number_value(text_.substr(start, pos_ - start), negative, integer);
  }

  // The value of a number's text, which ends at the current position: an integer
  // where one fits, a double otherwise.
  JsonResult<JsonValue> number_value(std::string_view token, bool negative, bool integer) const {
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
    // Catches anything the grammar check let through that `from_chars` does not consume
    // completely.
    if (ec != std::errc() || end != last) return fail_syntax("invalid number");
    return JsonValue(value);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

// Reads one record from the text into its fields.
class RecordTextReader {
 public:
  // Keeps a view of the text and the field table, so both must outlive the reader.
  RecordTextReader(std::string_view text, std::string_view name, std::span<const JsonField> fields)
      : lex_(text), name_(name), fields_(fields) {}

  // Only an object or an array can be a record. Any other top-level value is still parsed in full,
  // so its syntax errors come first, and it then gives "invalid type: ..., expected struct X" at
  // its last byte. After the record, only whitespace may follow.
  JsonResult<void> read() {
    lex_.skip_whitespace();
    if (lex_.at_end()) return lex_.fail_syntax("EOF while parsing a value");
    if (lex_.peek() == '{') {
      if (auto read = read_object(); !read) return read;
    } else if (lex_.peek() == '[') {
      if (auto read = read_array(); !read) return read;
    } else {
      auto value = lex_.parse_value();
      if (!value) return unexpected(value.error());
      return lex_.fail_after_value(invalid_type_error(*value, fmt::format("struct {}", name_)));
    }
    lex_.skip_whitespace();
    if (!lex_.at_end()) return lex_.fail_syntax("trailing characters");
    return {};
  }

 private:
  // A linear search in which the first entry with the key wins.
  std::optional<std::size_t> field_index(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == key) return i;
    }
    return std::nullopt;
  }

  // Reads the value of field `index` at the current position.
  JsonResult<void> read_field(std::size_t index) {
    const JsonField& field = fields_[index];
    auto value = field.variants.empty() ? lex_.parse_value() : read_variant(field.variants);
    if (!value) return unexpected(value.error());
    if (auto read = field.read(*value); !read) return lex_.fail_after_value(read.error());
    return {};
  }

  // The object form: members in any order, each known key once.
  JsonResult<void> read_object() {
    if (auto entered = lex_.enter(); !entered) return entered;
    lex_.advance();  // '{'
    std::vector<bool> seen(fields_.size(), false);
    if (!lex_.close_if_empty('}')) {
      for (;;) {
        if (auto member = read_member(seen); !member) return member;
        auto closed = lex_.read_separator('}', "EOF while parsing an object");
        if (!closed) return unexpected(closed.error());
        if (*closed) break;
      }
    }
    lex_.leave();
    return finish_object(seen);
  }

  // A duplicate known key fails right after the key is read, before its colon, at the key's
  // closing quote. An unknown key still needs a valid value within the nesting limit, which is
  // parsed and discarded. Repeats of an unknown key are not noticed.
  JsonResult<void> read_member(std::vector<bool>& seen) {
    auto key = lex_.read_key();
    if (!key) return unexpected(key.error());
    const auto index = field_index(*key);
    if (index && seen[*index]) return lex_.fail_after_value(duplicate_field_error(*key));
    if (auto colon = lex_.read_colon(); !colon) return colon;
    if (!index) {
      auto skipped = lex_.parse_value();
      if (!skipped) return unexpected(skipped.error());
      return {};
    }
    if (auto read = read_field(*index); !read) return read;
    seen[*index] = true;
    return {};
  }

  // After the closing brace: fails on a missing required field, defaults the others.
  JsonResult<void> finish_object(const std::vector<bool>& seen) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      if (fields_[i].presence == JsonField::Presence::Required) {
        return lex_.fail_after_value(missing_field_error(fields_[i].key));
      }
      if (fields_[i].presence == JsonField::Presence::Defaulted && fields_[i].set_default) {
        fields_[i].set_default();
      }
    }
    return {};
  }

  // The array form: the fields in declaration order, trailing defaulted ones optional.
  JsonResult<void> read_array() {
    if (auto entered = lex_.enter(); !entered) return entered;
    lex_.advance();  // '['
    std::size_t count = 0;
    if (!lex_.close_if_empty(']')) {
      for (;;) {
        if (count == fields_.size()) return lex_.fail_syntax("trailing characters");
        if (auto read = read_field(count); !read) return read;
        ++count;
        lex_.skip_whitespace();
        if (count == fields_.size() && !lex_.at_end() && lex_.peek() == ',') {
          return lex_.fail_syntax("trailing characters");
        }
        auto closed = lex_.read_separator(']', "EOF while parsing a list");
        if (!closed) return unexpected(closed.error());
        if (*closed) break;
      }
    }
    lex_.leave();
    return finish_array(count);
  }

  // After the closing bracket: the fields past the last element.
  JsonResult<void> finish_array(std::size_t count) const {
    using Presence = JsonField::Presence;
    for (std::size_t i = count; i < fields_.size(); ++i) {
      switch (fields_[i].presence) {
        case Presence::Defaulted:
          if (fields_[i].set_default) fields_[i].set_default();
          break;
        case Presence::OptionalArrayDefault:
          break;
        case Presence::Required:
        case Presence::Optional:
          return lex_.fail_after_value(invalid_length_error(
              i, fmt::format("struct {} with {} elements", name_, fields_.size())));
      }
    }
    return {};
  }

  // A name outside `names` fails before the field's reader ever sees it.
  JsonResult<JsonValue> match_variant(std::span<const std::string_view> names,
                                      std::string name) const {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return lex_.fail_after_value(unknown_variant_error(name, names));
    }
    return JsonValue(std::move(name));
  }

  // An enumeration: its name as a string, or {"Name": null}. Returns the name.
  JsonResult<JsonValue> read_variant(std::span<const std::string_view> names) {
    lex_.skip_whitespace();
    if (lex_.at_end()) return lex_.fail_syntax("EOF while parsing a value");
    if (lex_.peek() == '"') {
      auto text = lex_.parse_string();
      if (!text) return unexpected(text.error());
      return match_variant(names, std::move(*text));
    }
    if (lex_.peek() != '{') return lex_.fail_syntax("expected value");
    if (auto entered = lex_.enter(); !entered) return unexpected(entered.error());
    lex_.advance();
    auto key = lex_.read_key();
    if (!key) return unexpected(key.error());
    auto name = match_variant(names, std::move(*key));
    if (!name) return name;
    if (auto colon = lex_.read_colon(); !colon) return unexpected(colon.error());
    auto unit = lex_.parse_value();
    if (!unit) return unexpected(unit.error());
    if (!unit->is_null()) return lex_.fail_after_value(invalid_type_error(*unit, "unit"));
    lex_.skip_whitespace();
    if (lex_.at_end()) return lex_.fail_syntax("EOF while parsing an object");
    if (lex_.peek() != '}') return lex_.fail_syntax("expected `}`");
    lex_.advance();
    lex_.leave();
    return name;
  }

  JsonLexer lex_;
  std::string_view name_;
  std::span<const JsonField> fields_;
};

}  // namespace

// Each call uses a fresh reader, so no parsing state carries over between records.
JsonResult<void> read_record_text(std::string_view text, std::string_view name,
                                  std::span<const JsonField> fields) {
  return RecordTextReader(text, name, fields).read();
}

}  // namespace corvantis::audio_core
