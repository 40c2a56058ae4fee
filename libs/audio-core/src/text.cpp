#include "corvantis/audio_core/text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace corvantis::audio_core {
namespace {

// A lead byte's sequence length and the allowed range of the byte after it (Unicode table
// 3-7); length 0 for a byte that cannot lead.
struct LeadRule {
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

LeadRule lead_rule(unsigned char lead) {
  if (lead < 0x80) return {1};
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {3, lead == 0xE0 ? std::uint8_t{0xA0} : std::uint8_t{0x80},  // no overlong forms
            lead == 0xED ? std::uint8_t{0x9F} : std::uint8_t{0xBF}};    // no surrogates
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {4, lead == 0xF0 ? std::uint8_t{0x90} : std::uint8_t{0x80},  // no overlong forms
            lead == 0xF4 ? std::uint8_t{0x8F} : std::uint8_t{0xBF}};    // nothing above U+10FFFF
  }
  return {};
}

// How many bytes from `i` form the longest well-formed prefix of the sequence `rule`
// describes (the lead counts; `rule.length` when the whole sequence is well formed).
std::size_t well_formed_prefix(std::string_view bytes, std::size_t i, const LeadRule& rule) {
  std::size_t taken = 1;
  while (taken < rule.length && i + taken < bytes.size()) {
    const auto next = static_cast<unsigned char>(bytes[i + taken]);
    const unsigned char low = taken == 1 ? rule.second_low : 0x80;
    const unsigned char high = taken == 1 ? rule.second_high : 0xBF;
    if (next < low || next > high) break;
    ++taken;
  }
  return taken;
}

}  // namespace

std::string Utf8Fault::to_string() const {
  if (error_len)
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Fault> check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const LeadRule rule = lead_rule(static_cast<unsigned char>(bytes[i]));
    if (rule.length == 0) return Utf8Fault{i, 1};
    // The bad sequence is as long as its good part; running out of bytes is "incomplete".
    const std::size_t taken = well_formed_prefix(bytes, i, rule);
    if (taken < rule.length) {
      if (i + taken >= bytes.size()) return Utf8Fault{i, std::nullopt};
      return Utf8Fault{i, taken};
    }
    i += rule.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) {
  return !check_utf8(bytes).has_value();
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const LeadRule rule = lead_rule(static_cast<unsigned char>(bytes[i]));
    if (rule.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix; an incomplete one is replaced as a whole.
    const std::size_t taken = well_formed_prefix(bytes, i, rule);
    if (taken == rule.length) {
      out.append(bytes.substr(i, taken));
    } else {
      out += kReplacement;
    }
    i += taken;
  }
  return out;
}

std::vector<Utf8Character> decode_utf8(std::string_view text) {
  std::vector<Utf8Character> characters;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const LeadRule rule = lead_rule(lead);
    if (rule.length == 0 || well_formed_prefix(text, i, rule) < rule.length) {
      characters.push_back({std::nullopt, i, 1});
      ++i;
      continue;
    }
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t value = lead & kLeadBits[rule.length];
    for (std::size_t k = 1; k < rule.length; ++k) {
      value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    characters.push_back({value, i, rule.length});
    i += rule.length;
  }
  return characters;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace corvantis::audio_core
