#include "corvantis/desktop/refused_names.hpp"

#include <filesystem>
#include <system_error>

#include "corvantis/audio_core/text.hpp"
#include "corvantis/desktop/library_import.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The entry of `folder` whose name is not valid UTF-8 and whose display text is `shown`.
std::optional<fs::path> entry_shown_as(const fs::path& folder, const std::string& shown) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (!audio_core::is_valid_utf8(name) && audio_core::utf8_lossy(name) == shown)
      return it->path();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refused_name_reason(std::string_view text) {
  if (text.find(kReplacement) == std::string_view::npos) return std::nullopt;
  const fs::path shown(text);
  fs::path real = shown.root_path();
  bool refused = false;
  for (const fs::path& part : shown.relative_path()) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(real / part, error))) {
      real /= part;
      continue;
    }
    if (part.native().find(kReplacement) == std::string::npos) return std::nullopt;
    auto entry = entry_shown_as(real.empty() ? fs::path(".") : real, part.native());
    if (!entry) return std::nullopt;
    real = real.empty() ? entry->filename() : *entry;
    refused = true;
  }
  if (!refused) return std::nullopt;
  return std::string(kNotUtf8NameText) + std::string(text);
}

}  // namespace corvantis::desktop
