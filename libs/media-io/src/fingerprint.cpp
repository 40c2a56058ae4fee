/*
 * Hashes bytes with SHA-256 through OpenSSL's EVP interface and gives the digest as lowercase hex
 * text, for a whole file, a byte string, or bytes fed piecewise to Sha256Stream. fingerprint_file
 * opens the file once and takes both its state (device, inode, size, modification and change time)
 * and its digest from that one descriptor, so the two describe the same opened file even if the
 * path is replaced meanwhile. Every digest is begun by start_sha256 and ended by finish_sha256; a
 * context that cannot be created becomes an ENOMEM error or an empty string.
 */
#include "corvantis/media_io/fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "posix_fd.hpp"
#include "sha256_stream.hpp"

namespace corvantis::media_io {

namespace {

constexpr std::size_t kReadBytes = 65536;

std::error_code last_error(int error) {
  return {error, std::system_category()};
}

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// Two characters per byte, high nibble first: byte 0x3f gives "3f", so a 32-byte SHA-256 digest
// gives the 64 characters is_fingerprint_text demands.
std::string to_hex(const unsigned char* digest, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2u);
  for (unsigned i = 0; i < size; ++i) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0x0f]);
  }
  return text;
}

DigestContext start_sha256() {
  DigestContext context(EVP_MD_CTX_new());
  // A context whose initialisation fails is freed and returned null, so callers need to test only
  // for null.
  if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
  return context;
}

std::string finish_sha256(EVP_MD_CTX* context) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  EVP_DigestFinal_ex(context, digest.data(), &size);
  return to_hex(digest.data(), size);
}

FileState file_state_of(const struct stat& info) {
  const auto nanoseconds = [](const timespec& time) {
    // Seconds and nanoseconds fold into one count: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return FileState{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0,
                   nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

}  // namespace

namespace detail {

struct Sha256Stream::Context {
  DigestContext digest = start_sha256();
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {}
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

bool Sha256Stream::ready() const {
  // False after a move or when no context could be made; add then drops its bytes and finish gives
  // an empty string.
  return context_ && context_->digest;
}

void Sha256Stream::add(const void* bytes, std::size_t size) {
  if (ready() && size > 0) EVP_DigestUpdate(context_->digest.get(), bytes, size);
}

std::string Sha256Stream::finish() {
  return ready() ? finish_sha256(context_->digest.get()) : std::string();
}

}  // namespace detail

tl::expected<FileState, std::error_code> read_file_state(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return tl::unexpected(last_error(errno));
  return file_state_of(info);
}

tl::expected<FileFingerprint, std::error_code> fingerprint_file(const std::filesystem::path& path) {
  detail::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return tl::unexpected(last_error(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return tl::unexpected(last_error(errno));
  // Opening a directory read-only succeeds, so it is refused here before any read.
  if (S_ISDIR(info.st_mode)) return tl::unexpected(last_error(EISDIR));

  DigestContext context = start_sha256();
  if (!context) return tl::unexpected(last_error(ENOMEM));
  std::vector<unsigned char> buffer(kReadBytes);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  // The state is the one taken before hashing began, not after the last read.
  return FileFingerprint{finish_sha256(context.get()), file_state_of(info)};
}

tl::expected<std::string, std::error_code> sha256_file_fingerprint(
    const std::filesystem::path& path) {
  return fingerprint_file(path).map(
      [](FileFingerprint&& found) { return std::move(found.fingerprint); });
}

bool is_fingerprint_text(std::string_view text) {
  // Only lowercase hex of exactly SHA-256's length passes, as to_hex produces it.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string sha256_hex(std::string_view bytes) {
  DigestContext context = start_sha256();
  if (!context) return {};
  EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
  return finish_sha256(context.get());
}

}  // namespace corvantis::media_io
