/*
 * Both tests lowercase their input first, so "ReplayGain_Track_Gain", "ITUNNORM" and
 * "Mp3Gain_Undo" all match names_level_item, while "itunnorm" must match the whole key.
 */
#include "tags/level_items.hpp"

#include <string>

#include "corvantis/audio_core/text.hpp"

namespace corvantis::media_io::detail {

bool contains_replaygain(std::string_view text) {
  return audio_core::ascii_lowercase(text).find("replaygain") != std::string::npos;
}

bool names_level_item(std::string_view key) {
  const std::string lower = audio_core::ascii_lowercase(key);
  return lower.find("replaygain") != std::string::npos || lower == "itunnorm" ||
         lower.starts_with("mp3gain_");
}

}  // namespace corvantis::media_io::detail
