// An MP3's tags item by item, for the comparison of a source with its frame-gained copy: the
// frames of its leading ID3v2 tags, the items of its APE tag and its ID3v1 tag, each as stored.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "corvantis/media_io/tags.hpp"
#include "mp3/mp3_frames.hpp"
#include "tags/ape_replaygain.hpp"
#include "tags/id3v2_frames.hpp"
#include "tags/id3v2_replaygain.hpp"
#include "tags/level_items.hpp"

namespace corvantis::media_io {
namespace {

constexpr int kMostLeadingTags = 8;
constexpr std::uint64_t kId3v1Bytes = 128;

// One item of a tag: where it stands and what it holds, as stored.
struct StoredTagItem {
  std::string key;  // "ID3v2 TIT2", "APE Artist", "ID3v1", or a whole tag that cannot be read
  std::vector<std::uint8_t> bytes;
  bool level = false;  // names the file's level (see names_level_item)
  bool operator==(const StoredTagItem& other) const {
    return key == other.key && bytes == other.bytes;
  }
};

std::optional<std::vector<std::uint8_t>> read_at(std::ifstream& file, std::uint64_t offset,
                                                 std::uint64_t count) {
  std::vector<std::uint8_t> bytes(count);
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count))) {
    return std::nullopt;
  }
  return bytes;
}

void add_id3v2_items(const std::vector<std::uint8_t>& stored, std::vector<StoredTagItem>& items) {
  const auto tag = detail::read_id3v2_tag(stored);
  if (!tag) {
    items.push_back({"ID3v2 tag", stored, false});
    return;
  }
  for (const detail::Id3v2Frame& frame : tag->frames) {
    const auto bytes = tag->bytes_of(frame);
    items.push_back(
        {"ID3v2 " + frame.id, {bytes.begin(), bytes.end()}, detail::is_level_frame(frame)});
  }
}

// The leading ID3v2 tags' frames; none when the file cannot be read.
bool add_leading_tags(std::ifstream& file, std::uint64_t size, std::vector<StoredTagItem>& items,
                      std::uint64_t& audio_begin) {
  audio_begin = 0;
  for (int i = 0; i < kMostLeadingTags && size - audio_begin >= detail::kId3v2HeaderBytes; ++i) {
    const auto header = read_at(file, audio_begin, detail::kId3v2HeaderBytes);
    if (!header) return false;
    const auto length = detail::id3v2_tag_length(header->data());
    if (!length) break;
    const std::uint64_t kept = std::min<std::uint64_t>(*length, size - audio_begin);
    const auto stored = read_at(file, audio_begin, kept);
    if (!stored) return false;
    add_id3v2_items(*stored, items);
    audio_begin += kept;
  }
  return true;
}

// The APE tag's items and the ID3v1 tag at the end of the file; false when it cannot be read.
bool add_trailing_tags(std::ifstream& file, std::uint64_t size, std::uint64_t audio_begin,
                       std::vector<StoredTagItem>& items) {
  std::uint64_t end = size;
  std::optional<std::vector<std::uint8_t>> id3v1;
  if (size - audio_begin >= kId3v1Bytes) {
    auto last = read_at(file, size - kId3v1Bytes, kId3v1Bytes);
    if (!last) return false;
    if (last->at(0) == 'T' && last->at(1) == 'A' && last->at(2) == 'G') {
      id3v1 = std::move(last);
      end -= kId3v1Bytes;
    }
  }
  if (end - audio_begin >= detail::kApeFooterBytes) {
    const auto footer = read_at(file, end - detail::kApeFooterBytes, detail::kApeFooterBytes);
    if (!footer) return false;
    const auto length = detail::ape_tag_length(*footer);
    if (length && *length <= end - audio_begin) {
      const auto stored = read_at(file, end - *length, *length);
      if (!stored) return false;
      const auto tag = detail::read_ape_tag(*stored);
      if (!tag) {
        items.push_back({"APE tag", *stored, false});
      } else {
        for (const detail::ApeItem& item : tag->items) {
          items.push_back({"APE " + item.key,
                           {item.bytes.begin(), item.bytes.end()},
                           detail::names_level_item(item.key)});
        }
      }
    }
  }
  if (id3v1) items.push_back({"ID3v1", std::move(*id3v1), false});
  return true;
}

// The items of the tags of the MP3 file at `path`; none when it cannot be read.
std::optional<std::vector<StoredTagItem>> mp3_tag_items(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (!file || error) return std::nullopt;
  std::vector<StoredTagItem> items;
  std::uint64_t audio_begin = 0;
  if (!add_leading_tags(file, size, items, audio_begin) ||
      !add_trailing_tags(file, size, audio_begin, items)) {
    return std::nullopt;
  }
  return items;
}

// The items compared: all of them, or, where the level items were to leave, the others.
std::vector<StoredTagItem> compared(std::vector<StoredTagItem> items, bool neutralize) {
  if (neutralize) std::erase_if(items, [](const StoredTagItem& item) { return item.level; });
  return items;
}

}  // namespace

std::optional<TagComparison> compare_mp3_tag_items(const std::filesystem::path& source,
                                                   const std::filesystem::path& copy,
                                                   bool neutralize) {
  auto source_items = mp3_tag_items(source);
  auto copy_items = mp3_tag_items(copy);
  if (!source_items || !copy_items) return std::nullopt;
  return compared(std::move(*source_items), neutralize) ==
                 compared(std::move(*copy_items), neutralize)
             ? TagComparison::Preserved
             : TagComparison::NonCriticalOmissions;
}

}  // namespace corvantis::media_io
