/*
 * Helpers behind the desktop's folder and file dialogs. They build case-insensitive glob patterns
 * for audio files, turn picked paths into text, and pick a starting folder for a dialog. They also
 * choose a default output folder and open a folder in the file manager. Folder checks go through
 * FileLooks, so a silent share yields its own error instead of a wait. The error text comes from
 * share_silent_error.
 */
#include "corvantis/desktop/folders.hpp"

#include <cctype>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/library_import.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/startup.hpp"
#include "corvantis/media_io/error.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;

bool is_folder(const FileLooks& looks, const fs::path& path) {
  // An empty path never counts as a folder and is not looked at.
  return !path.empty() && looks.look(path.native()).folder;
}

tl::unexpected<std::string> share_silent(const std::string& path) {
  return tl::make_unexpected(share_silent_error(path).to_string());
}

}  // namespace

// Each letter becomes a bracket of both cases and any other character stays as is: an extension
// "mp3" gives "*.[mM][pP]3".
std::vector<std::string> audio_file_patterns() {
  std::vector<std::string> patterns;
  for (const std::string_view extension : kAudioExtensions) {
    std::string pattern = "*.";
    for (const char c : extension) {
      const auto lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (lower == upper) {
        pattern += c;
      } else {
        pattern += {'[', lower, upper, ']'};
      }
    }
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

std::vector<std::string> collect_picked_paths(std::vector<std::string>&& chosen,
                                              ChosenPaths& chosen_paths) {
  std::vector<std::string> paths;
  paths.reserve(chosen.size());
  // Each path is moved out and converted by text_for, and chosen is left empty.
  for (std::string& path : chosen) paths.push_back(chosen_paths.text_for(std::move(path)));
  chosen.clear();
  return paths;
}

// Parents are found by components rather than textually. "/a/b/" gives "/a", and "/" gives
// nothing. "song" gives an empty path, and "./x" gives ".".
std::optional<fs::path> parent_by_component(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    // Repeated and trailing separators and inner "." components are no components.
    if (part.empty() || (part == "." && !parts.empty())) continue;
    parts.push_back(part);
  }
  // No parent for an empty path or a lone root.
  if (parts.empty() || (parts.size() == 1 && parts.front() == path.root_path())) {
    return std::nullopt;
  }
  fs::path parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  return parent;
}

std::optional<std::string> initial_dialog_folder(const std::optional<std::string>& initial_dir) {
  if (!initial_dir) return std::nullopt;
  // Surrounding white space is trimmed, so a blank value gives no folder.
  const fs::path path(std::string(trim_unicode_white_space(*initial_dir)));
  if (path.empty()) return std::nullopt;
  const FileLooks looks;
  if (is_folder(looks, path)) return path.native();
  // A path that is not a folder falls back to its parent, when that parent is a folder.
  if (auto parent = parent_by_component(path); parent && is_folder(looks, *parent)) {
    return parent->native();
  }
  return std::nullopt;
}

std::string default_output_dir(const Paths& paths) {
  fs::path base;
  // The music folder wins, then USERPROFILE\Music, then HOME/Music, then the temp folder.
  if (auto music = paths.music_dir(); music && !music->empty()) {
    base = std::move(*music);
  } else if (auto profile = paths.env("USERPROFILE")) {
    base = fs::path(*profile) / "Music";
  } else if (auto home = paths.env("HOME")) {
    base = fs::path(*home) / "Music";
  } else {
    base = paths.temp_dir();
  }
  return strip_verbatim_prefix(base / kDefaultOutputFolderName);
}

tl::expected<void, std::string> open_folder_in_file_manager(FolderOpener& opener,
                                                            std::string_view folder_path,
                                                            bool create_if_missing) {
  const std::string trimmed(trim_unicode_white_space(folder_path));
  if (trimmed.empty()) return tl::make_unexpected(std::string("Destination folder path is empty"));
  const fs::path path(trimmed);
  const FileLooks looks;
  FileLook look = looks.look(trimmed);
  // An unanswered share is reported before any creation is tried.
  if (look.kind == FileLook::Kind::Unanswered) return share_silent(trimmed);
  if (!look.found()) {
    if (!create_if_missing) {
      return tl::make_unexpected(fmt::format("Directory does not exist: {}", trimmed));
    }
    // make_folder only creates the folder when the look is Missing; other outcomes come back as
    // their look.
    look = looks.make_folder(trimmed);
    if (look.kind == FileLook::Kind::Unanswered) return share_silent(trimmed);
    if (!look.found()) {
      return tl::make_unexpected(fmt::format("Could not create directory {}: {}", trimmed,
                                             media_io::system_error_text(look.error)));
    }
  }
  fs::path target = path;
  if (!look.folder) {
    // A file is shown in its own folder; a bare name's folder is the current one.
    if (auto parent = parent_by_component(path)) target = parent->empty() ? fs::path(".") : *parent;
  }
  // The opener reports failure by returning a message; no message means success.
  if (auto failed = opener.open_folder(strip_verbatim_prefix(target))) {
    return tl::make_unexpected(std::move(*failed));
  }
  return {};
}

}  // namespace corvantis::desktop
