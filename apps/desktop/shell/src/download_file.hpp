#pragma once

// Where a file the page downloads is stored: the user's download folder, under the name
// the page suggested, never over an existing file. A taken name gets " (1)", " (2)", ...
// before its extension; the chosen file is created exclusively, so two downloads (or
// another program) can never end up with the same file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvantis::shell {

// The suggested name reduced to a plain file name: only its last path segment, control
// characters dropped; a name that is then empty, "." or ".." becomes "download".
std::string safe_download_name(std::string_view suggested);

// The n-th candidate for a name: n == 0 is the name itself, otherwise " (n)" goes before
// the extension ("report.csv" -> "report (2).csv"; "notes" -> "notes (2)";
// ".profile" -> ".profile (2)").
std::string numbered_download_name(std::string_view name, int n);

// Creates the first free candidate in `folder` (created when missing) as an empty file
// and answers its path; nullopt when none could be created.
std::optional<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                           std::string_view suggested);

}  // namespace corvantis::shell
