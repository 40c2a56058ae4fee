#include "corvantis/desktop/artwork.hpp"

#include <openssl/evp.h>

#include "corvantis/desktop/file_kind.hpp"
#include "corvantis/media_io/tags.hpp"

namespace corvantis::desktop {

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length: encode in whole groups of three bytes.
  constexpr std::size_t kChunkBytes = 3 * 1024 * 1024;
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4 + 1);
  for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes) {
    const std::string_view chunk = bytes.substr(at, kChunkBytes);
    const std::size_t start = text.size();
    text.resize(start + (chunk.size() + 2) / 3 * 4 + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + start),
                                        reinterpret_cast<const unsigned char*>(chunk.data()),
                                        static_cast<int>(chunk.size()));
    text.resize(start + static_cast<std::size_t>(written));
  }
  return text;
}

tl::expected<std::optional<std::string>, std::string> embedded_artwork_data_url(
    const std::filesystem::path& path) {
  const auto unreadable = [] { return tl::make_unexpected(std::string(kArtworkUnreadableText)); };
  // Opening a FIFO would block and a device would never end.
  if (!require_regular_file(path)) return unreadable();
  auto cover = media_io::read_artwork(path);
  if (!cover) return unreadable();
  if (!*cover) return std::optional<std::string>();
  const media_io::CoverImage& image = **cover;
  return "data:" + image.mime_type + ";base64," + base64_encode(image.data);
}

}  // namespace corvantis::desktop
