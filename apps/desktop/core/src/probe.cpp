#include "corvantis/desktop/probe.hpp"

#include <string_view>
#include <utility>

#include "corvantis/audio_core/paths.hpp"
#include "corvantis/desktop/file_kind.hpp"
#include "corvantis/media_io/probe.hpp"

namespace corvantis::desktop {
namespace {

constexpr std::string_view kVerbatimUncPrefix = R"(\\?\UNC\)";
constexpr std::string_view kVerbatimPrefix = R"(\\?\)";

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
  if (auto regular = require_regular_file(path); !regular) {
    return tl::make_unexpected(media_io::MediaIoError::io_message(std::move(regular.error())));
  }
  auto source = media_io::probe_audio_file_with_tags(path, fingerprint);
  if (source) source->path = strip_verbatim_prefix(path);
  return source;
}

}  // namespace corvantis::desktop
