#pragma once

// The display path of a file and the probe of one source file, shared by every command
// that hands files to the page (probe, analysis, import, session restore).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/media_io/error.hpp"
#include "corvantis/media_io/fingerprint.hpp"

namespace corvantis::desktop {

// The path as text shown to the user and used in cache keys: undecodable bytes become
// U+FFFD, then a leading "\\?\UNC\" becomes "\\" or else a leading "\\?\" is removed
// (byte for byte, case-sensitive, at most one). Nothing else changes. Never fails.
std::string strip_verbatim_prefix(const std::filesystem::path& path);

// The version of what probe_source_file finds, kept with every stored probe: raised with
// each change of probing that can change what it finds for a file that did not change (the
// container chosen, the packets read, where the tags come from, how long an M4A lasts), so
// that probes stored before the change are made again. Probes stored before versions were kept
// read as 0.
inline constexpr std::int64_t kProbeVersion = 2;

// The failure of a file in which no audio container was found, followed by its path.
inline constexpr std::string_view kNotAudioText = "Not an audio file, or one too damaged to read: ";

// Probes one audio file into a SourceFile whose `path` is the display path and whose
// tag summary is read from the file (left empty when the tags cannot be read), stream and
// tags from one open of the container. The path as passed is what is opened. A folder, a
// FIFO or a device, a file this program may not read and an empty file are refused before
// anything is read, each with its own text (require_readable_look, "I/O error: " before it);
// a file in which no audio container is found fails with "Unsupported format or codec: "
// followed by kNotAudioText and the path. The fingerprint comes from `fingerprint` when given
// (see StoredFingerprints), else the whole file is read for it.
// The path is looked at through the gate first (file_looks.hpp).
media_io::Result<audio_core::SourceFile> probe_source_file(
    const std::filesystem::path& path, const media_io::FingerprintSource& fingerprint = {});
// The same for the file that the look `look` at `path` found.
media_io::Result<audio_core::SourceFile> probe_source_file(
    const FileLook& look, const std::filesystem::path& path,
    const media_io::FingerprintSource& fingerprint = {});

// The failure of a file behind a share that does not answer (FileLook::Unanswered): an I/O
// error, kShareSilentText followed by the path.
media_io::MediaIoError share_silent_error(const std::filesystem::path& path);

}  // namespace corvantis::desktop
