/*
 * Splits what a descriptor yields into lines ended by line feeds, carrying a partial line over to
 * the next read in pending.
 */
#include "line_reader.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::host {

std::string read_lines(int fd, const std::function<void(std::string line)>& on_line) {
  std::string pending;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // An interrupted read is tried again; the end of the stream (0) or any other error ends the
    // loop.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end = pending.find('\n'); end != std::string::npos;
         end = pending.find('\n', start)) {
      on_line(pending.substr(start, end - start));
      start = end + 1;
    }
    pending.erase(0, start);
  }
  return pending;
}

}  // namespace corvantis::host
