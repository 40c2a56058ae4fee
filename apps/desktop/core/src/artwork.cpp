/*
 * Reads the cover image embedded in an audio file and returns it as a base64 data URL, using an
 * OpenSSL-backed encoder defined here. embedded_artwork_data_url first looks at the path and
 * refuses anything that exists but is not a regular file. It then reads the artwork, under the
 * stop predicate through unless_let_go when one is given. The result is an error text, an empty
 * optional when the file has no cover, or the data URL string.
 */
#include "corvantis/desktop/artwork.hpp"

#include <openssl/evp.h>

#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/let_go_work.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/media_io/tags.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length: encode in whole groups of three bytes.
  constexpr std::size_t kChunkBytes = 3 * 1024 * 1024;
  std::string text;
  // (n + 2) / 3 * 4 is the padded base64 length, and the +1 is for the terminating NUL that
  // EVP_EncodeBlock writes. For example, 5 bytes reserve 8 + 1 characters. Empty input skips the
  // loop and returns an empty string.
  text.reserve((bytes.size() + 2) / 3 * 4 + 1);
  for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes) {
    const std::string_view chunk = bytes.substr(at, kChunkBytes);
    const std::size_t start = text.size();
    text.resize(start + (chunk.size() + 2) / 3 * 4 + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + start),
                                        reinterpret_cast<const unsigned char*>(chunk.data()),
                                        static_cast<int>(chunk.size()));
    // Trims back to the characters written, which drops the NUL so that the next chunk starts
    // right after this one's text.
    text.resize(start + static_cast<std::size_t>(written));
  }
  return text;
}

tl::expected<std::optional<std::string>, std::string> embedded_artwork_data_url(
    const std::filesystem::path& path, const std::function<bool()>& stop) {
  const auto unreadable = [] { return tl::make_unexpected(std::string(kArtworkUnreadableText)); };
  const FileLook look = FileLooks().look(path.native());
  // A look that got no answer reports the shared error text for the path rather than the generic
  // unreadable text.
  if (look.kind == FileLook::Kind::Unanswered) {
    return tl::make_unexpected(share_silent_error(path).to_string());
  }
  // Opening a FIFO would block and a device would never end; a path that names nothing fails
  // at its open.
  if (look.found() && !look.regular_file) return unreadable();
  using Read = decltype(media_io::read_artwork(path));
  std::function<Read()> read = [path] { return media_io::read_artwork(path); };
  // Without a stop predicate the read runs directly on this thread and its result is always
  // present.
  auto cover = stop ? unless_let_go<Read>(std::move(read), stop) : std::optional<Read>(read());
  // Both an empty result from unless_let_go and a failed read become the unreadable error.
  if (!cover || !*cover) return unreadable();
  const auto& found = **cover;
  // A successful read that found no cover is not an error: the caller gets an empty optional.
  if (!found) return std::optional<std::string>();
  const media_io::CoverImage& image = *found;
  return "data:" + image.mime_type + ";base64," + base64_encode(image.data);
}

}  // namespace corvantis::desktop
