#include "corvantis/desktop/error_kinds.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include "corvantis/desktop/file_kind.hpp"
#include "corvantis/desktop/file_looks.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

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
  // Through the gate: a source on a share that does not answer is not waited on.
  const FileLook look = FileLooks().look(path.native());
  switch (look.kind) {
    case FileLook::Kind::Missing:
      return ErrorKind::SourceMissing;
    case FileLook::Kind::Unreadable:
    case FileLook::Kind::Unanswered:
      return ErrorKind::SourceUnreadable;
    case FileLook::Kind::Found:
      break;
  }
  if (!look.regular_file) return ErrorKind::SourceUnreadable;
  if (auto readable = require_readable_look(look, path); !readable) {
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
