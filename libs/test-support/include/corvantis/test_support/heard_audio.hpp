#pragma once

// Audio as a player hears it: a file decoded by the installed ffmpeg, which drops what the
// file states as encoder delay and padding, and the shift between two such decodings.

#include <filesystem>
#include <vector>

namespace corvantis::test_support {

// The file decoded by ffmpeg and mixed down to one channel; empty (with a test failure) when
// ffmpeg fails.
std::vector<float> decoded_by_ffmpeg(const std::filesystem::path& file);

// The same with an MP4's edit list left unapplied: every frame its media decodes to.
std::vector<float> decoded_by_ffmpeg_unedited(const std::filesystem::path& file);

// How many frames `later` runs behind `earlier` (negative: ahead), within +-4096: where their
// correlation peaks. Meant for signals with a sharp onset, such as a burst of noise.
long lag_frames(const std::vector<float>& earlier, const std::vector<float>& later);

}  // namespace corvantis::test_support
