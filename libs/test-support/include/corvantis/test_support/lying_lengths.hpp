#pragma once

// Valid files made to lie about their length: one length or count field of the container
// is set far beyond what the file holds, everything else is left as it was. Used by the
// corruption tests and by the development tool that measures peak memory on such files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantis::test_support {

struct LyingLength {
  const char* name;       // e.g. "FLAC total samples"
  const char* extension;  // the container it applies to, lower case, without the dot
  // The file's bytes with the field patched; none when the field is not found.
  std::optional<std::string> (*apply)(const std::string& bytes);
};

// One entry per field: FLAC total samples; WAV data size; AIFF frame count and sound data
// size; MP4 "mdhd" duration, "stsz" sample count and "stco" chunk count; MP3 Xing/Info
// frame count; Ogg granule position of the last page (its checksum recomputed).
const std::vector<LyingLength>& lying_lengths();

// The entries for one extension (lower case, without the dot).
std::vector<LyingLength> lying_lengths_for(std::string_view extension);

}  // namespace corvantis::test_support
