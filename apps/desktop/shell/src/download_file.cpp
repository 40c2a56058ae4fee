/*
 * Reduces a page's suggested name to a plain file name, numbers it, and claims the first free
 * numbered candidate in a folder; reserve_download_file calls the other two in that order.
 */
#include "download_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvantis::shell {
namespace {

// Bounds the search: once the name itself and " (1)" through " (9999)" are all taken,
// reserve_download_file answers nullopt.
constexpr int kMaxCandidates = 10000;

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (const char c : suggested) {
    // Only bytes below 0x20 and 0x7f go, so bytes of 0x80 and up, and with them UTF-8 names, pass
    // whole: "a\tb.txt" becomes "ab.txt".
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string numbered_download_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const std::string suffix = " (" + std::to_string(n) + ")";
  const auto dot = name.find_last_of('.');
  // A dot at position 0 is not an extension, so ".profile" with n = 2 gives ".profile (2)".
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

std::optional<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                           std::string_view suggested) {
  std::error_code ignored;
  // Errors are ignored here; a folder that could not be made shows as the open below failing.
  std::filesystem::create_directories(folder, ignored);
  const std::string name = safe_download_name(suggested);
  for (int n = 0; n < kMaxCandidates; ++n) {
    const std::filesystem::path candidate = folder / numbered_download_name(name, n);
    // O_EXCL makes the check for a taken name and its creation one step, failing with EEXIST when
    // the file exists.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Any failure other than a taken name ends the search at once instead of trying further
    // numbers.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvantis::shell
