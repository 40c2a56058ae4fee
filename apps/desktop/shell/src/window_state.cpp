/*
 * Reads and writes the saved window states as one JSON object keyed by window label. Parsing never
 * throws: text that is not JSON, or whose root is not an object, gives an empty map, entries that
 * are not objects are skipped, and each field falls back when it is missing, of the wrong type or
 * out of range. Width and height, and x and y, are kept or dropped as pairs both when read and
 * when written. Saving writes a temporary file beside the target, syncs it and renames it over the
 * target, so the file is replaced whole or not at all.
 */
#include "window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

namespace corvantis::shell {
namespace {

using Json = nlohmann::json;

// Sizes and positions beyond what any screen holds are damage, not geometry.
constexpr int kMaxCoordinate = 1 << 15;

// Null when the key is missing, not an integer, or outside min..kMaxCoordinate: a width of 0 with
// min 1 gives null, and 40000 gives null because it exceeds 32768.
std::optional<int> read_int(const Json& object, const char* key, int min) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < min || value > kMaxCoordinate) return std::nullopt;
  return static_cast<int>(value);
}

bool read_bool(const Json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

WindowStates parse_window_states(const std::string& text) {
  WindowStates states;
  const Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return states;
  for (const auto& [label, entry] : root.items()) {
    if (!entry.is_object()) continue;
    WindowState state;
    state.width = read_int(entry, "width", 1);
    state.height = read_int(entry, "height", 1);
    // A size needs both halves: width 800 with no height drops the width too.
    if (!state.width || !state.height) state.width = state.height = std::nullopt;
    // Positions may be negative, down to -kMaxCoordinate.
    state.x = read_int(entry, "x", -kMaxCoordinate);
    state.y = read_int(entry, "y", -kMaxCoordinate);
    if (!state.x || !state.y) state.x = state.y = std::nullopt;
    // Defaults for absent or non-boolean flags: not maximized, visible, decorated, not fullscreen.
    state.maximized = read_bool(entry, "maximized", false);
    state.visible = read_bool(entry, "visible", true);
    state.decorated = read_bool(entry, "decorated", true);
    state.fullscreen = read_bool(entry, "fullscreen", false);
    states.emplace(label, state);
  }
  return states;
}

std::string serialize_window_states(const WindowStates& states) {
  Json root = Json::object();
  for (const auto& [label, state] : states) {
    Json entry = Json::object();
    if (state.width && state.height) {
      entry["width"] = *state.width;
      entry["height"] = *state.height;
    }
    if (state.x && state.y) {
      entry["x"] = *state.x;
      entry["y"] = *state.y;
    }
    entry["maximized"] = state.maximized;
    entry["visible"] = state.visible;
    entry["decorated"] = state.decorated;
    entry["fullscreen"] = state.fullscreen;
    root[label] = std::move(entry);
  }
  // Indented by two spaces, with a trailing newline.
  return root.dump(2) + "\n";
}

WindowStates load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file gives an empty map, just as unparsable text does.
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_window_states(text);
}

std::optional<std::string> save_window_states(const std::filesystem::path& file,
                                              const WindowStates& states) {
  std::error_code ec;
  // A failure here is not reported itself; mkstemp then fails in the missing folder and reports
  // it.
  std::filesystem::create_directories(file.parent_path(), ec);
  // mkstemp replaces the six X's; keeping the file in the target's folder keeps the rename on one
  // filesystem.
  std::string temp = (file.parent_path() / (file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return temp + ": " + std::strerror(errno);
  const std::string text = serialize_window_states(states);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool ok = written == text.size() && ::fsync(fd) == 0;
  // errno is kept before close can overwrite it.
  const int saved_errno = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    // A failed write or sync reports the kept errno; otherwise the failure is rename's own.
    const std::string reason = std::strerror(ok ? errno : saved_errno);
    ::unlink(temp.c_str());
    return file.string() + ": " + reason;
  }
  // No value means the file was replaced; otherwise the result names the path and the reason.
  return std::nullopt;
}

}  // namespace corvantis::shell
