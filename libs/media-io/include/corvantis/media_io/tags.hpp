#pragma once

// Reading tags and artwork, the tag summary, and comparing a source's tags with its output's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "corvantis/audio_core/metadata_summary.hpp"

namespace corvantis::media_io {

// The error of tag and artwork reading.
class MetadataError {
 public:
  enum class Kind { Io, Parse };

  static MetadataError io(std::error_code code);
  static MetadataError io_message(std::string text) { return {Kind::Io, std::move(text)}; }
  static MetadataError parse(std::string text) { return {Kind::Parse, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "I/O error: ..." or "Metadata parse error: ...".
  std::string to_string() const;

  bool operator==(const MetadataError&) const = default;

 private:
  MetadataError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

template <typename T>
using MetadataResult = tl::expected<T, MetadataError>;

// An embedded cover picture: "image/png", "image/jpeg" or "image/webp", and its bytes.
struct CoverImage {
  std::string mime_type;
  std::string data;
  bool operator==(const CoverImage&) const = default;
};

// The largest picture that is offered as cover art.
inline constexpr std::size_t kMaxCoverImageBytes = 8 * 1024 * 1024;

enum class TagComparison { Preserved = 0, NonCriticalOmissions = 1, CriticalLoss = 2 };

// Reads the file's tags into a summary. The file must open as audio (the same container
// probe as `open_audio`); no audio is decoded. Tags ahead of the container (a leading
// ID3v2 tag, also in front of raw AAC) are applied first, the container's own tags last, so
// they win. An MP3's ID3v1 tag fills only what its ID3v2 tag leaves out; of its APE tag only
// the ReplayGain items are read.
MetadataResult<audio_core::MetadataSummary> read_tags(const std::filesystem::path& path);

// The embedded cover: the first acceptable front cover, else the first acceptable
// picture, else none.
MetadataResult<std::optional<CoverImage>> read_artwork(const std::filesystem::path& path);

// Whether the output kept the source's tags. `neutralize`: the output's ReplayGain tags
// were to be removed, so their absence is no loss.
TagComparison compare_tags(const audio_core::MetadataSummary& source,
                           const audio_core::MetadataSummary& output, bool neutralize);

// Whether an MP3's frame-gained copy kept every item of its tags, the frames of its leading
// ID3v2 tags, the items of its APE tag and its ID3v1 tag, each byte for byte and in its order:
// Preserved when it did, NonCriticalOmissions when one is missing, changed or added. Where
// `neutralize`, the items that name the file's level (ReplayGain's and the like) are not
// compared: they were to leave. None when either file cannot be read.
std::optional<TagComparison> compare_mp3_tag_items(const std::filesystem::path& source,
                                                   const std::filesystem::path& copy,
                                                   bool neutralize);

}  // namespace corvantis::media_io
