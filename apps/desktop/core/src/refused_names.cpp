/*
 * Tells whether a displayed path shows the replacement text because a real entry's name is not
 * valid UTF-8. The path is followed part by part. A part not found but showing the replacement is
 * matched against the folder's non-UTF-8 entries by their lossy display, and the walk continues
 * from that entry. A reason is returned only if at least one such entry was needed.
 */
#include "corvantis/desktop/refused_names.hpp"

#include <filesystem>

#include "corvantis/audio_core/text.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/library_import.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The entry of `folder` whose name is not valid UTF-8 and whose display text is `shown`.
std::optional<fs::path> entry_shown_as(const FileLooks& looks, const fs::path& folder,
                                       const std::string& shown) {
  for (const std::string& name : FileLooks::entries(looks.look(folder.native()))) {
    if (!audio_core::is_valid_utf8(name) && audio_core::utf8_lossy(name) == shown) {
      return folder / name;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refused_name_reason(std::string_view text, const FileLooks& looks) {
  // Text without the replacement cannot come from a lossy name, so nothing is looked at.
  if (text.find(kReplacement) == std::string_view::npos) return std::nullopt;
  const fs::path shown(text);
  fs::path real = shown.root_path();
  bool refused = false;
  for (const fs::path& part : shown.relative_path()) {
    const FileLook look = looks.entry_look((real / part).native());
    if (look.found()) {
      real /= part;
      continue;
    }
    // Behind a share that does not answer, nothing can be told.
    if (look.kind == FileLook::Kind::Unanswered) return std::nullopt;
    if (part.native().find(kReplacement) == std::string::npos) return std::nullopt;
    // A relative path is searched from ".", and only the entry's name is kept, so real stays
    // relative.
    auto entry = entry_shown_as(looks, real.empty() ? fs::path(".") : real, part.native());
    if (!entry) return std::nullopt;
    real = real.empty() ? entry->filename() : *entry;
    refused = true;
  }
  if (!refused) return std::nullopt;
  return std::string(kNotUtf8NameText) + std::string(text);
}

}  // namespace corvantis::desktop
