/*
 * Finds the last component and the extension of a path by scanning its native text for '/'
 * separators, without touching the file system. last_component trims trailing slashes and skips
 * "." components, and it gives up on ".." or when no name is left. extension builds on
 * last_component. The public wrappers copy the result into strings, lowercase it, or fall back to
 * "unknown".
 */
#include "corvantis/audio_core/paths.hpp"

#include "corvantis/audio_core/text.hpp"

namespace corvantis::audio_core {

namespace {

// For example "a/b/./" trims to "a/b/.", finds ".", moves `end` to the start of that ".", trims
// the slash and returns "b"; "/", "" and "a/.." give nothing.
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
    // Setting `end` to `begin` leaves the separator just before the "." as the last character, and
    // the inner loop trims it on the next pass.
    end = begin;
  }
}

std::optional<std::string_view> extension(std::string_view path) {
  const auto name = last_component(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  // A name with no dot, a leading dot such as ".profile", or a trailing dot such as "song." has no
  // extension; "mix.tar.gz" gives "gz".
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
  // A path with no usable name gives the literal "unknown".
  return name ? utf8_lossy(*name) : std::string("unknown");
}

std::string container_text(const std::filesystem::path& path) {
  const auto found = extension(path.native());
  // An extension that is not valid UTF-8 is reported as "unknown", just like a missing extension.
  if (!found || !is_valid_utf8(*found)) return "unknown";
  return ascii_lowercase(*found);
}

}  // namespace corvantis::audio_core
