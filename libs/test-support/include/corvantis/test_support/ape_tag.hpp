#pragma once

// APE tags (version 2) built byte by byte, for tests of files that carry them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvantis::test_support {

inline void put_u32le(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An APE tag of `items` (key, value): a header when `header`, the items, a footer.
// `claimed_count`, when not negative, is the item count its header and footer state.
inline std::string ape_tag(const std::vector<std::pair<std::string, std::string>>& items,
                           bool header = true, int claimed_count = -1) {
  std::string body;
  for (const auto& [key, value] : items) {
    put_u32le(body, static_cast<std::uint32_t>(value.size()));
    put_u32le(body, 0);
    body += key + '\0' + value;
  }
  const auto count = claimed_count >= 0 ? static_cast<std::uint32_t>(claimed_count)
                                        : static_cast<std::uint32_t>(items.size());
  constexpr std::uint32_t kHasHeader = 1u << 31;
  constexpr std::uint32_t kIsHeader = 1u << 29;
  auto frame = [&](bool is_header) {
    std::string f = "APETAGEX";
    put_u32le(f, 2000);
    put_u32le(f, static_cast<std::uint32_t>(body.size() + 32));
    put_u32le(f, count);
    put_u32le(f, (header ? kHasHeader : 0u) | (is_header ? kIsHeader : 0u));
    f.append(8, '\0');
    return f;
  };
  return (header ? frame(true) : std::string()) + body + frame(false);
}

}  // namespace corvantis::test_support
