/*
 * Creates temporary files with O_EXCL, so an existing file is never opened, picks random names
 * beside a destination with a bounded number of retries, and unlinks the file on destruction
 * unless rename_onto moved it into place. owned_ records which of these applies.
 */
#include "temporary_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>

namespace corvantis::media_io::detail {
namespace {

std::error_code os_error() {
  // Reads errno, so it must run right after the failing call.
  return {errno, std::system_category()};
}

}  // namespace

tl::expected<TemporaryFile, std::error_code> TemporaryFile::create(std::filesystem::path path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return tl::make_unexpected(os_error());
  return TemporaryFile(std::move(path), std::move(fd));
}

tl::expected<TemporaryFile, std::error_code> TemporaryFile::create_beside(
    const std::filesystem::path& destination, std::string_view prefix, std::string_view suffix) {
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[pick(random)]);
    name += suffix;
    auto created = create(folder / name);
    // Only a name clash is retried; success or any other error returns at once.
    if (created || created.error() != std::errc::file_exists) return created;
  }
  return tl::make_unexpected(std::make_error_code(std::errc::file_exists));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      owned_(std::exchange(other.owned_, false)) {}

TemporaryFile::~TemporaryFile() {
  // The file is closed before it is unlinked.
  fd_.reset();
  if (owned_) ::unlink(path_.c_str());
}

std::error_code TemporaryFile::rename_onto(const std::filesystem::path& target) {
  fd_.reset();
  if (::rename(path_.c_str(), target.c_str()) != 0) return os_error();
  // Cleared only after a successful rename, so on failure the destructor still removes the file.
  owned_ = false;
  return {};
}

}  // namespace corvantis::media_io::detail
