#include "corvantis/desktop/error_kinds.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "corvantis/desktop/file_kind.hpp"

namespace corvantis::desktop {
namespace {

// The errors of a look at a file that is there (or whose place cannot be reached) but
// cannot be read: no permission, not a file, a loop of links or a name too long, a stale
// handle, a mount, share or device that does not answer, a read error.
constexpr std::array kUnreadableErrors{
    EACCES,    EPERM,        EISDIR,      ENODEV,     ENXIO,        ELOOP,     ENAMETOOLONG,
    EIO,       ESTALE,       ENOTCONN,    EHOSTDOWN,  EHOSTUNREACH, ENETDOWN,  ENETUNREACH,
    ENETRESET, ECONNABORTED, ECONNRESET,  ETIMEDOUT,  EREMOTEIO,    ENOMEDIUM, ENOLINK,
    ECOMM,     EREMCHG,      EKEYEXPIRED, EKEYREVOKED};

bool is_system_error(std::error_code code) {
  return code.category() == std::system_category() || code.category() == std::generic_category();
}

}  // namespace

std::optional<ErrorKind> source_fault_kind(std::error_code code) {
  if (!code || !is_system_error(code)) return std::nullopt;
  const int value = code.value();
  if (value == ENOENT || value == ENOTDIR) return ErrorKind::SourceMissing;
  if (std::find(kUnreadableErrors.begin(), kUnreadableErrors.end(), value) !=
      kUnreadableErrors.end()) {
    return ErrorKind::SourceUnreadable;
  }
  return std::nullopt;
}

std::optional<ErrorKind> look_at_source(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return source_fault_kind(std::error_code(errno, std::generic_category()))
        .value_or(ErrorKind::SourceUnreadable);
  }
  if (auto readable = require_readable_file(path); !readable) {
    return source_fault_kind(readable.error().code());
  }
  return std::nullopt;
}

ErrorKind source_read_failure_kind(const media_io::MediaIoError& error,
                                   const std::filesystem::path& path, ErrorKind otherwise) {
  if (error.kind() == media_io::MediaIoError::Kind::Io) {
    if (auto named = source_fault_kind(error.code())) return *named;
  }
  return look_at_source(path).value_or(otherwise);
}

ErrorKind cancel_kind(const CancelFlag& flag) {
  return flag.raised_by_close() ? ErrorKind::CancelledByClose : ErrorKind::CancelledByUser;
}

}  // namespace corvantis::desktop
