#pragma once

// The byte-level text rules every module shares: UTF-8 validity (with or without the place
// of the fault), lossy UTF-8, code-point decoding and encoding, and ASCII lower-casing.
// "Well-formed UTF-8" means no surrogates, no overlong forms and nothing above U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantis::audio_core {

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Where and why bytes are not well-formed UTF-8.
struct Utf8Fault {
  std::size_t valid_up_to = 0;           // length of the valid prefix
  std::optional<std::size_t> error_len;  // bytes of the bad sequence; none when cut short
  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I".
  std::string to_string() const;
};

// None when `bytes` is well-formed UTF-8, else the first fault.
std::optional<Utf8Fault> check_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// One decoded character of a UTF-8 text: its code point (or none for a byte that does not
// start a well-formed sequence) and its byte span.
struct Utf8Character {
  std::optional<char32_t> code_point;
  std::size_t offset = 0;
  std::size_t size = 1;
};

// The characters of `text` in order; each byte outside a well-formed sequence is one
// character of its own without a code point.
std::vector<Utf8Character> decode_utf8(std::string_view text);

// Appends the UTF-8 form of `code` (at most U+10FFFF; a surrogate is encoded as it is).
void append_utf8(std::string& out, char32_t code);

// A copy with A-Z mapped to a-z and every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

}  // namespace corvantis::audio_core
