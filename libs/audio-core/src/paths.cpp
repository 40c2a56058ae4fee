#include "corvantis/audio_core/paths.hpp"

#include "corvantis/audio_core/json.hpp"

namespace corvantis::audio_core {

namespace {

std::optional<std::string_view> last_component(std::string_view path) {
  std::size_t end = path.size();
  while (true) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view component = path.substr(begin, end - begin);
    if (component == "..") return std::nullopt;
    if (component != ".") return component;
    end = begin;
  }
}

std::optional<std::string_view> extension(std::string_view path) {
  const auto name = last_component(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name->size()) return std::nullopt;
  return name->substr(dot + 1);
}

}  // namespace

std::optional<std::string> path_last_component(const std::filesystem::path& path) {
  const auto name = last_component(path.native());
  return name ? std::optional<std::string>(*name) : std::nullopt;
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const auto found = extension(path.native());
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

std::optional<std::string> path_extension_lower(const std::filesystem::path& path) {
  const auto found = extension(path.native());
  if (!found) return std::nullopt;
  return ascii_lowercase(*found);
}

std::string file_name_text(const std::filesystem::path& path) {
  const auto name = last_component(path.native());
  return name ? utf8_lossy(*name) : std::string("unknown");
}

std::string container_text(const std::filesystem::path& path) {
  const auto found = extension(path.native());
  if (!found || !is_valid_utf8(*found)) return "unknown";
  return ascii_lowercase(*found);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (Unicode table 3-7).
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix; an incomplete one is replaced as a whole.
    std::size_t taken = 1;
    while (taken < length && i + taken < bytes.size()) {
      const unsigned char next = byte(i + taken);
      const unsigned char lo = taken == 1 ? low : 0x80;
      const unsigned char hi = taken == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++taken;
    }
    if (taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    i += taken;
  }
  return out;
}

}  // namespace corvantis::audio_core
