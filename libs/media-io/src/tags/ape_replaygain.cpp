/*
 * Locates an APE tag from the 32-byte footer that ends it, reads its items, and rebuilds it
 * without the items that name the file's level. ape_tag_start turns ape_tag_length's answer into a
 * start offset, and read_ape_tag walks the items with item_length. ape_tag_without_level_items
 * reuses that reading: it copies the kept items as stored and rewrites only the size and count in
 * the original header and footer.
 */
#include "tags/ape_replaygain.hpp"

#include <cstring>
#include <string_view>

#include "tags/level_items.hpp"

namespace corvantis::media_io::detail {
namespace {

constexpr std::string_view kPreamble = "APETAGEX";
// Flags of the header and the footer.
constexpr std::uint32_t kHasHeader = 1u << 31;
constexpr std::uint32_t kIsHeader = 1u << 29;
// Offsets in the header and the footer.
constexpr std::size_t kSizeAt = 12;
constexpr std::size_t kCountAt = 16;
constexpr std::size_t kFlagsAt = 20;
// An item: value size, item flags, then the key up to its terminating zero byte.
constexpr std::size_t kItemFixedBytes = 8;

std::uint32_t read_u32le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void write_u32le(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool is_preamble(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kPreamble.size() &&
         std::memcmp(bytes.data(), kPreamble.data(), kPreamble.size()) == 0;
}

// The length of the item at the start of `items`, or none when it does not fit; `key` is set to
// its key.
std::optional<std::size_t> item_length(std::span<const std::uint8_t> items, std::string_view& key) {
  if (items.size() < kItemFixedBytes + 1) return std::nullopt;
  // Held in 64 bits so the sum below cannot wrap: a value size of 0xFFFFFFFF with key "A" gives
  // 4294967305, which is then compared in full with the span's size.
  const std::uint64_t value_size = read_u32le(items, 0);
  const auto* key_start = items.data() + kItemFixedBytes;
  // The search stays inside the span, so a key with no terminator yields none.
  const auto* key_end =
      static_cast<const std::uint8_t*>(std::memchr(key_start, 0, items.size() - kItemFixedBytes));
  if (key_end == nullptr) return std::nullopt;
  key = {reinterpret_cast<const char*>(key_start), static_cast<std::size_t>(key_end - key_start)};
  const std::uint64_t length = kItemFixedBytes + key.size() + 1 + value_size;
  if (length > items.size()) return std::nullopt;
  return static_cast<std::size_t>(length);
}

}  // namespace

std::optional<std::uint64_t> ape_tag_length(std::span<const std::uint8_t> footer) {
  if (footer.size() < kApeFooterBytes || !is_preamble(footer) ||
      (read_u32le(footer, kFlagsAt) & kIsHeader) != 0) {
    return std::nullopt;
  }
  // The stored size covers the items and the footer but not the header, so 32 is added when the
  // header flag is set: a size of 100 with a header gives 132.
  const std::uint64_t size = read_u32le(footer, kSizeAt);
  const std::uint64_t header =
      (read_u32le(footer, kFlagsAt) & kHasHeader) != 0 ? kApeFooterBytes : 0;
  if (size < kApeFooterBytes) return std::nullopt;
  return size + header;
}

std::optional<std::size_t> ape_tag_start(std::span<const std::uint8_t> data, std::size_t end,
                                         std::size_t floor) {
  if (end > data.size() || end < kApeFooterBytes + floor) return std::nullopt;
  const auto length = ape_tag_length(data.subspan(end - kApeFooterBytes, kApeFooterBytes));
  // A longer tag would start before `floor`: with end 1000, floor 900 and length 132 the start
  // would be 868, so none.
  if (!length || *length > end - floor) return std::nullopt;
  return static_cast<std::size_t>(end - *length);
}

std::optional<ApeTag> read_ape_tag(std::span<const std::uint8_t> tag) {
  if (tag.size() < kApeFooterBytes) return std::nullopt;
  const auto footer = tag.last(kApeFooterBytes);
  if (!is_preamble(footer)) return std::nullopt;
  ApeTag read;
  read.has_header = (read_u32le(footer, kFlagsAt) & kHasHeader) != 0;
  const std::size_t items_start = read.has_header ? kApeFooterBytes : 0;
  // A flagged header needs room for both frames and its own preamble at the start; this also keeps
  // the subtraction below from wrapping.
  if (read.has_header && (tag.size() < 2 * kApeFooterBytes || !is_preamble(tag))) {
    return std::nullopt;
  }
  auto items = tag.subspan(items_start, tag.size() - items_start - kApeFooterBytes);
  const std::uint32_t count = read_u32le(footer, kCountAt);
  // Every counted item must fit in turn or the whole read fails; with a count of zero, all bytes
  // before the footer become after_items.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view key;
    const auto length = item_length(items, key);
    if (!length) return std::nullopt;
    read.items.push_back({std::string(key), items.first(*length)});
    items = items.subspan(*length);
  }
  read.after_items = items;
  return read;
}

std::optional<std::vector<std::uint8_t>> ape_tag_without_level_items(
    std::span<const std::uint8_t> tag) {
  const auto read = read_ape_tag(tag);
  if (!read) return std::nullopt;
  std::vector<std::uint8_t> kept_items;
  std::uint32_t kept = 0;
  for (const ApeItem& item : read->items) {
    if (names_level_item(item.key)) continue;
    kept_items.insert(kept_items.end(), item.bytes.begin(), item.bytes.end());
    ++kept;
  }
  // None when nothing was removed, so the caller keeps the tag; a tag with no items lands here
  // too, since 0 equals 0.
  if (kept == read->items.size()) return std::nullopt;
  // Every item removed: an empty vector, with no header, footer or padding.
  if (kept == 0) return std::vector<std::uint8_t>{};

  // Whatever followed the items before the footer (padding) stays.
  kept_items.insert(kept_items.end(), read->after_items.begin(), read->after_items.end());
  // Header and footer keep their own fields; only the size and the count change.
  std::vector<std::uint8_t> out;
  // Counts the items, padding and footer but not the header, as ape_tag_length expects: kept items
  // of 40 and 30 bytes without padding give 102.
  const auto size = static_cast<std::uint32_t>(kept_items.size() + kApeFooterBytes);
  // Copies an original 32-byte frame and overwrites only the size at offset 12 and the count at
  // 16.
  auto append_frame = [&](std::span<const std::uint8_t> frame) {
    const std::size_t at = out.size();
    out.insert(out.end(), frame.begin(), frame.end());
    write_u32le(out.data() + at + kSizeAt, size);
    write_u32le(out.data() + at + kCountAt, kept);
  };
  if (read->has_header) append_frame(tag.first(kApeFooterBytes));
  out.insert(out.end(), kept_items.begin(), kept_items.end());
  append_frame(tag.last(kApeFooterBytes));
  return out;
}

}  // namespace corvantis::media_io::detail
