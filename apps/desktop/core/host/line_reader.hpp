#pragma once

// Reading a stream of lines from a file descriptor as they come.

#include <functional>
#include <string>

namespace corvantis::host {

// Reads `fd` until its end (or a read error), handing each line to `on_line` without its line
// feed, in order. Answers what came after the last line feed (empty when the stream ended on
// one).
std::string read_lines(int fd, const std::function<void(std::string line)>& on_line);

}  // namespace corvantis::host
