#include "output_commit.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/file_system_kind.hpp"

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

constexpr std::string_view kEngineTemporaryPrefix = ".corvantis.tmp.";
constexpr std::string_view kWavMetaSuffix = ".meta.tmp";
constexpr std::string_view kMp4MetaPrefix = ".mp4meta.tmp.";
constexpr std::size_t kRandomChars = 6;

bool is_random_part(std::string_view text) {
  if (text.size() != kRandomChars) return false;
  for (const char c : text) {
    if (kNameAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_extension(std::string_view text) {
  return !text.empty() && text.find('.') == std::string_view::npos;
}

bool is_output_name(std::string_view name) {
  if (!name.starts_with(kEngineTemporaryPrefix)) return false;
  name.remove_prefix(kEngineTemporaryPrefix.size());
  constexpr std::size_t kDigest = 8;
  if (name.size() < kDigest + 1 + kRandomChars + 2) return false;
  for (std::size_t i = 0; i < kDigest; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (name[kDigest] != '.' || name[kDigest + 1 + kRandomChars] != '.') return false;
  return is_random_part(name.substr(kDigest + 1, kRandomChars)) &&
         is_extension(name.substr(kDigest + kRandomChars + 2));
}

bool is_mp4_meta_name(std::string_view name) {
  if (!name.starts_with(kMp4MetaPrefix)) return false;
  name.remove_prefix(kMp4MetaPrefix.size());
  return name.size() > kRandomChars + 1 && is_random_part(name.substr(0, kRandomChars)) &&
         name[kRandomChars] == '.' && is_extension(name.substr(kRandomChars + 1));
}

// Whether the engine's temporaries in `folder_fd` may be swept there: not where other
// machines may hold temporaries of their own that this machine's locks do not see.
bool sweeps_in(const std::filesystem::path& folder) {
  const auto kind = media_io::file_system_kind(folder);
  return kind && *kind != media_io::FileSystemKind::Shared;
}

// Takes `lock` (LOCK_SH or LOCK_EX, possibly with LOCK_NB) on the open folder; false when
// it is not had (held elsewhere, or a file system without flock).
bool lock_folder(int folder_fd, int lock) {
  while (::flock(folder_fd, lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The whole folder as the range of an open-file-description lock of `type`.
struct flock whole_folder(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  return range;
}

// The mark of a live owner: a read lock of this open folder's own, which only its closing
// lets go. Owners' read locks never hold each other up, and no flock holds them up either.
void mark_owner(int folder_fd) {
  struct flock range = whole_folder(F_RDLCK);
  while (::fcntl(folder_fd, F_OFD_SETLK, &range) != 0 && errno == EINTR) {
  }
}

// True only when the folder is known to have no owner's mark but the caller's own (a file
// system without such locks tells nothing, and so keeps everything).
bool no_other_owner(int folder_fd) {
  struct flock range = whole_folder(F_WRLCK);
  if (::fcntl(folder_fd, F_OFD_GETLK, &range) != 0) return false;
  return range.l_type == F_UNLCK;
}

// Removes the regular files of the engine's temporary form from the folder open as
// `folder_fd`, whose flock the caller holds exclusively. Each removal is made only while no
// other owner's mark is on the folder: one that took its mark meanwhile made its file after
// it, and a temporary it made before is one this listing saw after its mark was there.
void remove_engine_temporaries(int folder_fd) {
  const int listing_fd = ::dup(folder_fd);  // closedir takes its descriptor along
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    struct stat info {};
    if (!is_engine_temporary_name(entry->d_name) ||
        ::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    if (!no_other_owner(folder_fd)) break;
    ::unlinkat(folder_fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

bool is_engine_temporary_name(std::string_view name) {
  if (name.ends_with(kWavMetaSuffix)) {
    return is_output_name(name.substr(0, name.size() - kWavMetaSuffix.size()));
  }
  return is_output_name(name) || is_mp4_meta_name(name);
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  if (sweeps_in(folder) && lock_folder(folder_fd, LOCK_EX | LOCK_NB)) {
    remove_engine_temporaries(folder_fd);
  }
  ::close(folder_fd);  // and the lock with it
}

tl::expected<TemporaryOutput, std::error_code> TemporaryOutput::create(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
    const std::atomic<bool>* cancel) {
  if (audio_core::cancel_raised(cancel)) {
    return tl::make_unexpected(std::make_error_code(std::errc::operation_canceled));
  }
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return tl::make_unexpected(last_os_error());
  // The owner's mark before the file exists, so no sweep can ever see a file of a live owner
  // without its mark; then the first owner in an idle folder clears what dead processes left
  // there, and every owner holds the folder shared, as far as no other program holds it.
  if (sweeps_in(folder)) {
    mark_owner(folder_fd);
    if (lock_folder(folder_fd, LOCK_EX | LOCK_NB)) remove_engine_temporaries(folder_fd);
    lock_folder(folder_fd, LOCK_SH | LOCK_NB);
  }
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name(prefix);
    name += random_name_part();
    name += suffix;
    std::filesystem::path path = folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return TemporaryOutput(std::move(path), folder_fd);
    }
    if (errno != EEXIST) {
      const std::error_code error = last_os_error();
      ::close(folder_fd);
      return tl::make_unexpected(error);
    }
  }
  ::close(folder_fd);
  return tl::make_unexpected(std::make_error_code(std::errc::file_exists));
}

TemporaryOutput::TemporaryOutput(TemporaryOutput&& other) noexcept
    : path_(std::move(other.path_)),
      folder_fd_(std::exchange(other.folder_fd_, -1)),
      owned_(std::exchange(other.owned_, false)) {}

TemporaryOutput::~TemporaryOutput() {
  remove();
}

void TemporaryOutput::remove() {
  if (owned_) ::unlink(path_.c_str());
  owned_ = false;
  release_folder();
}

void TemporaryOutput::release_folder() {
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
}

std::error_code TemporaryOutput::commit(const std::filesystem::path& destination) {
  if (!owned_) return std::make_error_code(std::errc::no_such_file_or_directory);
  const std::error_code error = rename_no_replace(path_, destination);
  if (error) {
    remove();
    return error;
  }
  owned_ = false;
  release_folder();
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
