#pragma once

// What a command's failure stands for, beside its text: the page decides by the kind
// (audio_core::ErrorKind), never by the text, which it only shows. The kinds are told here,
// from the error types and from the disk; no text is read for its meaning.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "corvantis/audio_core/enums.hpp"
#include "corvantis/desktop/cancel_flag.hpp"
#include "corvantis/media_io/error.hpp"

namespace corvantis::desktop {

using audio_core::ErrorKind;

// One failure of a command: the text the user is shown, and its kind. A text alone is a
// failure of kind Other (nothing better is known), so it converts implicitly.
struct Failure {
  Failure(std::string failure_text, ErrorKind failure_kind = ErrorKind::Other)
      : text(std::move(failure_text)), kind(failure_kind) {}

  std::string text;
  ErrorKind kind;

  bool operator==(const Failure&) const = default;
};

// What a system error met while reading a source says of that file: SourceMissing when the
// path names no file (ENOENT; ENOTDIR, a folder on the way is now a plain file),
// SourceUnreadable when something is there that cannot be read (no permission, a folder, a
// stale handle, a mount or share that does not answer, a read error); none when the error
// says nothing of the file (no memory, an empty code).
std::optional<ErrorKind> source_fault_kind(std::error_code code);

// The disk's word on a source now, links followed: SourceMissing when its path names no
// file, SourceUnreadable when what is there cannot be opened for reading or is not a regular
// file, none when it can be read.
std::optional<ErrorKind> look_at_source(const std::filesystem::path& path);

// A failed read of a source (its probe, its analysis): the fault its system error names,
// else the disk's word on the source now, else `otherwise` (the file is there and readable,
// so the failure is its content's).
ErrorKind source_read_failure_kind(const media_io::MediaIoError& error,
                                   const std::filesystem::path& path,
                                   ErrorKind otherwise = ErrorKind::AnalysisFailed);

// The kind of a cancellation by `flag`: CancelledByClose when the close of the window raised
// it, CancelledByUser when the page did.
ErrorKind cancel_kind(const CancelFlag& flag);

}  // namespace corvantis::desktop
