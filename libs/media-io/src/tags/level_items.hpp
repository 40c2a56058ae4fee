#pragma once

// Private to the media module: which tag items name a file's level. ReplayGain's values, and the
// other items that players and tools read as a statement of the file's loudness or of the gain
// already applied to it (iTunes' Sound Check values, mp3gain's undo and min/max records), no
// longer hold once the level is changed; where a plan neutralises ReplayGain, they leave the
// output with it.

#include <string_view>

namespace corvantis::media_io::detail {

// True when `text` contains "replaygain" in any ASCII letter case.
bool contains_replaygain(std::string_view text);

// True when the key of a tag item (an APE item's key, a user text or comment frame's
// description) names the file's level: it contains "replaygain", is "iTunNORM", or starts with
// "MP3GAIN_", in any ASCII letter case.
bool names_level_item(std::string_view key);

}  // namespace corvantis::media_io::detail
