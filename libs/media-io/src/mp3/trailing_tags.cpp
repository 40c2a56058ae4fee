/*
 * Finds where the tags behind the audio start by reading backwards from the file's end: an ID3v1
 * tag in the last 128 bytes first, then an APE footer just before it. The earliest tag found gives
 * the result.
 */
#include "mp3/trailing_tags.hpp"

#include <array>
#include <cstring>
#include <span>

#include "posix_fd.hpp"
#include "tags/ape_replaygain.hpp"

namespace corvantis::media_io::detail {
namespace {

constexpr std::uint64_t kId3v1TagBytes = 128;

// The bytes at `offset`, when the file holds them all.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> bytes_at(const UniqueFd& file, std::uint64_t offset) {
  std::array<std::uint8_t, N> bytes{};
  // A short read or a read error yields none rather than partial bytes.
  if (!read_exact_at(file, offset, bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::uint64_t> mpeg_audio_trailing_tags_start(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  const auto length = file_length(*file);
  if (!length) return std::nullopt;
  std::uint64_t end = *length;
  std::optional<std::uint64_t> start;
  if (end >= kId3v1TagBytes) {
    const auto id3v1 = bytes_at<3>(*file, end - kId3v1TagBytes);
    // `end` moves back past the ID3v1 tag so that the APE footer is sought just before it, while
    // `start` keeps the ID3v1 offset in case no APE tag turns up.
    if (id3v1 && std::memcmp(id3v1->data(), "TAG", 3) == 0) start = end -= kId3v1TagBytes;
  }
  if (end >= kApeFooterBytes) {
    const auto footer = bytes_at<kApeFooterBytes>(*file, end - kApeFooterBytes);
    const auto ape = footer ? ape_tag_length(*footer) : std::nullopt;
    // Example: in a 1,000-byte file with an ID3v1 tag, end is 872, and an APE tag of 200 bytes
    // gives a start of 672. An APE length greater than end is ignored.
    if (ape && *ape <= end) start = end - *ape;
  }
  return start;
}

}  // namespace corvantis::media_io::detail
