#include "output_commit.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

namespace corvantis::processor::detail {
namespace {

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

constexpr std::string_view kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string random_name_part() {
  std::array<std::uint8_t, 6> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No kernel randomness: fall back to the library's source.
      std::random_device device;
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string text;
  for (const std::uint8_t byte : bytes) text.push_back(kNameAlphabet[byte % kNameAlphabet.size()]);
  return text;
}

}  // namespace

tl::expected<TemporaryOutput, std::error_code> TemporaryOutput::create(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix) {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name(prefix);
    name += random_name_part();
    name += suffix;
    std::filesystem::path path = folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return TemporaryOutput(std::move(path));
    }
    if (errno != EEXIST) return tl::make_unexpected(last_os_error());
  }
  return tl::make_unexpected(std::make_error_code(std::errc::file_exists));
}

TemporaryOutput::TemporaryOutput(TemporaryOutput&& other) noexcept
    : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}

TemporaryOutput::~TemporaryOutput() {
  remove();
}

void TemporaryOutput::remove() {
  if (owned_) ::unlink(path_.c_str());
  owned_ = false;
}

std::error_code TemporaryOutput::commit(const std::filesystem::path& destination) {
  if (!owned_) return std::make_error_code(std::errc::no_such_file_or_directory);
  const std::error_code error = rename_no_replace(path_, destination);
  if (error) {
    remove();
    return error;
  }
  owned_ = false;
  return {};
}

std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int rename_errno = errno;
  // Only a file system (or kernel) without the flag gets the link fallback; every other
  // failure is the answer.
  if (rename_errno != EINVAL && rename_errno != ENOSYS && rename_errno != EOPNOTSUPP) {
    return {rename_errno, std::system_category()};
  }
  return link_no_replace(from, to);
}

std::error_code link_no_replace(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return last_os_error();
  if (::unlink(from.c_str()) != 0) {
    const std::error_code error = last_os_error();
    // The new name is ours alone (link never replaces); take it back so that the
    // file is not left under two names.
    ::unlink(to.c_str());
    return error;
  }
  return {};
}

}  // namespace corvantis::processor::detail
