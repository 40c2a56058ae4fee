#include "corvantis/desktop/probe.hpp"

#include <string_view>
#include <utility>

#include "corvantis/audio_core/paths.hpp"
#include "corvantis/desktop/file_kind.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/media_io/probe.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

constexpr std::string_view kVerbatimUncPrefix = R"(\\?\UNC\)";
constexpr std::string_view kVerbatimPrefix = R"(\\?\)";

// The media layer's word for a file in which no container it knows was found.
constexpr std::string_view kNoContainerFound = "Probe failed: ";

// A file no container was found in is, for the user, no audio file (or a damaged one): the
// decoder's own reason ("Invalid argument", "Invalid data found when processing input")
// says nothing to them.
media_io::MediaIoError named_fault(media_io::MediaIoError error,
                                   const std::filesystem::path& path) {
  if (error.kind() != media_io::MediaIoError::Kind::Unsupported ||
      !error.message().starts_with(kNoContainerFound)) {
    return error;
  }
  return media_io::MediaIoError::unsupported(std::string(kNotAudioText) +
                                             audio_core::utf8_lossy(path.native()));
}

}  // namespace

std::string strip_verbatim_prefix(const std::filesystem::path& path) {
  std::string text = audio_core::utf8_lossy(path.native());
  if (text.starts_with(kVerbatimUncPrefix)) {
    return R"(\\)" + text.substr(kVerbatimUncPrefix.size());
  }
  if (text.starts_with(kVerbatimPrefix)) return text.substr(kVerbatimPrefix.size());
  return text;
}

media_io::Result<audio_core::SourceFile> probe_source_file(
    const std::filesystem::path& path, const media_io::FingerprintSource& fingerprint) {
  return probe_source_file(FileLooks().look(path.native()), path, fingerprint);
}

media_io::Result<audio_core::SourceFile> probe_source_file(
    const FileLook& look, const std::filesystem::path& path,
    const media_io::FingerprintSource& fingerprint) {
  if (auto readable = require_readable_look(look, path); !readable) {
    return tl::make_unexpected(std::move(readable.error()));
  }
  auto source = media_io::probe_audio_file_with_tags(path, fingerprint);
  if (!source) return tl::make_unexpected(named_fault(std::move(source.error()), path));
  source->path = strip_verbatim_prefix(path);
  return source;
}

media_io::MediaIoError share_silent_error(const std::filesystem::path& path) {
  // The system's word for a peer that does not answer in time, so that the failure's kind is
  // known without another look at the path.
  return media_io::MediaIoError::io(
      std::make_error_code(std::errc::timed_out),
      std::string(kShareSilentText) + audio_core::utf8_lossy(path.native()));
}

}  // namespace corvantis::desktop
