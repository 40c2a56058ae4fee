#pragma once

// Pure pieces of start-up that the shell calls before and while it builds the window.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/platform.hpp"

namespace corvantis::desktop {

inline constexpr std::string_view kPrintBuildIdentityFlag = "--print-build-identity";
inline constexpr std::string_view kAutomationFlag = "--automation";

struct CliOptions {
  bool print_identity = false;  // print the build identity line and exit 0
  bool automation = false;      // a web driver may attach
  bool operator==(const CliOptions&) const = default;
};

// Walks every argument (the program's path included); only exact matches count.
CliOptions parse_cli(std::span<const std::string_view> args);
// The same over main's arguments.
CliOptions parse_cli(int argc, const char* const* argv);

struct BuildIdentity {
  std::string git_commit;  // 40 lower-case hex digits, or empty when unknown
  bool git_dirty = false;
  std::string lock_hash;  // 64 lower-case hex digits, or empty when unknown
  std::string app_version;
};

// The identity this binary was built with.
BuildIdentity current_build_identity();

// {"git_commit":"…","git_dirty":false,"lock_hash":"…","app_version":"1.4.1"} and a line
// feed; an unknown commit or hash is written as zeros of its length.
std::string build_identity_line(const BuildIdentity& identity);

// `text` without the Unicode White_Space characters at both ends; text that is not valid
// UTF-8 is returned unchanged. The one trim of every blank-tolerant text the page sends.
std::string_view trim_unicode_white_space(std::string_view text);

// Makes `dir` a folder only this user can use: creates it with mode 0700 when missing;
// refuses a link, something that is not a folder, or a folder another user owns, and
// sets the mode of our own folder to 0700.
tl::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// The folder of "library.db": the platform's data folder (created with its parents when
// missing; a failure is left to the database open), or, when the platform cannot resolve
// one, "Corvantis" in the temporary folder, which must pass ensure_private_dir; a refusal
// is returned and the caller fails the start as for a database that cannot be opened.
tl::expected<std::filesystem::path, std::string> resolve_data_dir(const Paths& paths);

// resolve_data_dir, then open_cache_database on "library.db" there. A refused folder is
// reported as a general cache error, so the caller's one failure path covers both.
cache::CacheResult<cache::CacheDb> open_library_database(const Paths& paths);

}  // namespace corvantis::desktop
