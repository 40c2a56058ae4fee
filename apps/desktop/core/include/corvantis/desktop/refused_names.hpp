#pragma once

// A file whose name is not valid UTF-8 reaches the page as its display text, in which each
// undecodable byte reads as U+FFFD: that text names no file. A command that cannot open such a
// text says why, by name, instead of calling the file missing.

#include <optional>
#include <string>
#include <string_view>

namespace corvantis::desktop {

class FileLooks;

// When `text` names no file but stands for one (or a folder on its way) whose real name is not
// valid UTF-8: "File name is not valid UTF-8: " followed by `text`. Otherwise nothing. Reads
// only the folders whose entry the text does not name exactly, through `looks`.
std::optional<std::string> refused_name_reason(std::string_view text, const FileLooks& looks);

}  // namespace corvantis::desktop
