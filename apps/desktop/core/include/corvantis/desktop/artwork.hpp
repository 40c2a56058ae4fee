#pragma once

// The cover picture embedded in a source file, as a data URL an image element can show.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvantis::desktop {

inline constexpr std::string_view kArtworkUnreadableText = "Unable to read embedded artwork";
inline constexpr std::string_view kArtworkWorkerUnavailableText = "Artwork worker unavailable";

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// "data:{type};base64,{bytes}" for the file's cover picture (PNG, JPEG or WebP), or none
// when it has no such picture. The path is looked at through the gate first: a file behind a
// share that does not answer fails with share_silent_error's text; anything but a regular file
// (a FIFO, a device) is refused before it is opened; that and any read failure give
// kArtworkUnreadableText. The read is left behind, with that text, once `stop` (when given)
// says so: it may wait on a share that went silent after the look.
tl::expected<std::optional<std::string>, std::string> embedded_artwork_data_url(
    const std::filesystem::path& path, const std::function<bool()>& stop = {});

}  // namespace corvantis::desktop
