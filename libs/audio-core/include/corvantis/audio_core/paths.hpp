#pragma once

// What a path's "last component" and "extension" are, defined once for every module.
// Paths are the platform's byte strings; '/' is the only separator.
//
// - Last component: the final component after trailing separators and "." components
//   are dropped ("/music/a.flac/" -> "a.flac", "/music/." -> "music"); none for an
//   empty path, the root, or a path whose final component is ".." ("/music/..").
// - Extension: the text after the last dot of the last component, provided that dot is
//   neither its first character (".hidden" has none, ".a.flac" has "flac") nor its last
//   ("track." has none). None when there is no last component.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvantis/audio_core/text.hpp"

namespace corvantis::audio_core {

// Every function takes the path as the platform gives it (a std::string, a literal or a
// std::filesystem::path all convert).
std::optional<std::string> path_last_component(const std::filesystem::path& path);
std::optional<std::string> path_extension(const std::filesystem::path& path);

// The path's extension lower-cased (ASCII letters), or none.
std::optional<std::string> path_extension_lower(const std::filesystem::path& path);

// The last component as text, undecodable UTF-8 replaced by U+FFFD; "unknown" when the
// path has no last component (a probed file's `fileName`).
std::string file_name_text(const std::filesystem::path& path);

// The extension lower-cased; "unknown" when there is none or it is not valid UTF-8
// (a probed file's `container`).
std::string container_text(const std::filesystem::path& path);

}  // namespace corvantis::audio_core
