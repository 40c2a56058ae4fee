/*
 * Startup helpers: reading command-line flags, writing the build identity as one JSON line, and
 * finding a data folder for the library database. When the platform's app data folder is missing,
 * empty or relative, the database goes in a folder under the temp folder. ensure_private_dir
 * creates that folder, or checks it is a real folder owned by this user, and sets its mode to
 * 0700. It also trims Unicode white space from both ends of valid UTF-8 text.
 */
#include "corvantis/desktop/startup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/paths.hpp"
#include "corvantis/desktop/file_kind.hpp"

namespace corvantis::desktop {
namespace {

// Passes only text of exactly length characters, each a digit or a to f; upper case fails.
bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at `at` of valid UTF-8 text, and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  // The caller must pass valid UTF-8, since lead and continuation bytes are not checked. For
  // example, the bytes 0xE2 0x80 0x83 give length 3 and the value 0x2, then (0x2<<6)|0x00 = 0x80,
  // then (0x80<<6)|0x03 = 0x2003.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xF0) {
    length = 4;
    value = lead & 0x07u;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xC0) {
    length = 2;
    value = lead & 0x1Fu;
  }
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
  }
  return {value, length};
}

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = decode_at(text, begin);
    if (!is_unicode_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
    if (!is_unicode_white_space(decode_at(text, start).first)) break;
    end = start;
  }
  // Text made only of white space gives an empty view, because begin reaches the end and the
  // second loop never runs.
  return text.substr(begin, end - begin);
}

std::string system_failure(const std::filesystem::path& dir, std::string_view what) {
  // Reads errno, so it is called straight after the call that failed.
  return fmt::format("Unsafe private folder {}: {}: {}", audio_core::utf8_lossy(dir.native()), what,
                     std::generic_category().message(errno));
}

std::string refusal(const std::filesystem::path& dir, std::string_view why) {
  return fmt::format("Unsafe private folder {}: {}", audio_core::utf8_lossy(dir.native()), why);
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  // Text that is not valid UTF-8 comes back untrimmed, because decode_at depends on valid input.
  return audio_core::is_valid_utf8(text) ? trim_unicode(text) : text;
}

CliOptions parse_cli(std::span<const std::string_view> args) {
  CliOptions options;
  for (const auto arg : args) {
    // Each flag may appear anywhere and more than once; other arguments are ignored.
    if (arg == kPrintBuildIdentityFlag) options.print_identity = true;
    if (arg == kAutomationFlag) options.automation = true;
  }
  return options;
}

CliOptions parse_cli(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 0; i < argc; ++i) {
    // Null entries are skipped; argv[0] is matched like any other argument.
    if (argv[i] != nullptr) args.emplace_back(argv[i]);
  }
  return parse_cli(args);
}

std::string build_identity_line(const BuildIdentity& identity) {
  // A commit or lock hash that is not lower-case hex of its exact length is written as '0'
  // characters of that length, so the line keeps the same shape.
  const std::string commit =
      is_lower_hex(identity.git_commit, 40) ? identity.git_commit : std::string(40, '0');
  const std::string lock_hash =
      is_lower_hex(identity.lock_hash, 64) ? identity.lock_hash : std::string(64, '0');
  std::string out;
  audio_core::JsonObjectWriter writer(out);
  writer.text("git_commit", commit)
      .boolean("git_dirty", identity.git_dirty)
      .text("lock_hash", lock_hash)
      .text("app_version", identity.app_version);
  writer.finish();
  // The identity is one JSON object on one line.
  out += '\n';
  return out;
}

tl::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  // EEXIST is let through, and whatever already sits at the path is then checked below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return tl::make_unexpected(system_failure(dir, "cannot create it"));
  }
  struct stat link_info {};
  // lstat, not stat, so a symbolic link is seen as a link and refused.
  if (::lstat(dir.c_str(), &link_info) != 0) {
    return tl::make_unexpected(system_failure(dir, "cannot examine it"));
  }
  if (S_ISLNK(link_info.st_mode)) return tl::make_unexpected(refusal(dir, "it is a symbolic link"));
  if (!S_ISDIR(link_info.st_mode)) return tl::make_unexpected(refusal(dir, "it is not a folder"));
  // Judge the folder we actually opened, so it cannot be swapped after the checks above.
  FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return tl::make_unexpected(system_failure(dir, "cannot open it"));
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) {
    return tl::make_unexpected(system_failure(dir, "cannot examine it"));
  }
  // Only a folder owned by the effective user is accepted. If its mode has any other bits,
  // including setuid, setgid or sticky, it is reset: 0755 becomes 0700.
  if (info.st_uid != ::geteuid()) {
    return tl::make_unexpected(refusal(dir, "it belongs to another user"));
  }
  if ((info.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
    return tl::make_unexpected(system_failure(dir, "cannot make it private"));
  }
  return {};
}

tl::expected<std::filesystem::path, std::string> resolve_data_dir(const Paths& paths) {
  // The app data folder is used only when it is given, not empty and absolute; anything else falls
  // back to the temp folder.
  if (auto dir = paths.app_data_dir(); dir && !dir->empty() && dir->is_absolute()) {
    std::error_code ignored;
    std::filesystem::create_directories(*dir, ignored);  // the database open reports it
    return *dir;
  }
  auto fallback = paths.temp_dir() / "Corvantis";
  if (auto safe = ensure_private_dir(fallback); !safe) return tl::make_unexpected(safe.error());
  return fallback;
}

cache::CacheResult<cache::CacheDb> open_library_database(const Paths& paths) {
  auto dir = resolve_data_dir(paths);
  // A folder failure is wrapped as a general cache error, so callers see a single error type.
  if (!dir) return tl::make_unexpected(cache::CacheError::general(dir.error()));
  return cache::open_cache_database(*dir / "library.db");
}

}  // namespace corvantis::desktop
