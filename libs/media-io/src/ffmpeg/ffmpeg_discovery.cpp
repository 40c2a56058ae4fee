/*
 * Finds an ffmpeg executable, learns which AAC encoder it offers, and turns a source's bit rate
 * into encoder arguments. `find_ffmpeg` tries an environment override, then a copy beside this
 * program, then each PATH entry. `detect_aac_encoder` runs "-encoders" in a child process under a
 * timeout and a cancel flag, parses the listing, and caches the answer per canonical path behind a
 * mutex. `narrow_aac_encoder` and the `*_encoder_args` functions then pick the final arguments,
 * snapping bit rates to fixed ladders.
 */
#include "corvantis/media_io/ffmpeg_discovery.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/audio_core/json.hpp"
#include "ffmpeg/subprocess.hpp"

namespace corvantis::media_io {
namespace {

// A regular file (stat follows symlinks) that the effective user may execute; AT_EACCESS checks
// with the effective rather than the real IDs.
bool is_executable_file(const std::filesystem::path& candidate) {
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Resolves /proc/self/exe; where that link cannot be read the result is none and the
// beside-the-program step is skipped.
std::optional<std::filesystem::path> own_executable_folder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self.parent_path();
}

}  // namespace

namespace detail {

// The first hit wins: the override when non-empty, valid UTF-8 and executable (an unusable value
// falls through rather than failing), then "ffmpeg" beside the program, then each PATH entry in
// order.
std::optional<std::filesystem::path> find_ffmpeg_in(
    const std::optional<std::string>& env_value,
    const std::optional<std::filesystem::path>& executable_folder,
    const std::optional<std::string>& path_value) {
  if (env_value && !env_value->empty() && audio_core::is_valid_utf8(*env_value) &&
      is_executable_file(*env_value)) {
    return std::filesystem::path(*env_value);
  }
  if (executable_folder) {
    auto beside = *executable_folder / "ffmpeg";
    if (is_executable_file(beside)) return beside;
  }
  if (path_value) {
    std::string_view rest = *path_value;
    // Example: "/a::/b" tries /a/ffmpeg, then ffmpeg in the current folder, then /b/ffmpeg; a
    // trailing colon adds one more empty entry.
    for (;;) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // An empty entry stays an empty folder, which names the current folder.
      const auto candidate = std::filesystem::path(std::string(entry)) / "ffmpeg";
      if (is_executable_file(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

// Preference is fixed whatever order the lines come in: libfdk_aac, then aac_at, then aac_mf, else
// the built-in "aac". Only lines whose capability column starts with 'A' (audio) count.
std::string aac_encoder_from_listing(std::string_view listing) {
  bool has_fdk = false, has_at = false, has_mf = false;
  const std::string text = utf8_lossy(listing);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    // CRLF listings lose the CR so the name token compares equal.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Tokens split at white space: the capability column, then the name.
    std::array<std::string_view, 2> tokens;
    std::size_t found = 0, pos = 0;
    while (found < tokens.size()) {
      pos = line.find_first_not_of(" \t\v\f\r", pos);
      if (pos == std::string_view::npos) break;
      const auto end = line.find_first_of(" \t\v\f\r", pos);
      tokens[found++] = line.substr(pos, end == std::string_view::npos ? line.npos : end - pos);
      pos = end;
      if (pos == std::string_view::npos) break;
    }
    // Blank and short header lines are skipped; tokens[0] is non-empty whenever two were found, so
    // front() is defined.
    if (found < 2 || tokens[0].front() != 'A') continue;
    has_fdk = has_fdk || tokens[1] == "libfdk_aac";
    has_at = has_at || tokens[1] == "aac_at";
    has_mf = has_mf || tokens[1] == "aac_mf";
  }
  if (has_fdk) return "libfdk_aac";
  if (has_at) return "aac_at";
  if (has_mf) return "aac_mf";
  return "aac";
}

}  // namespace detail

std::optional<std::filesystem::path> find_ffmpeg() {
  return detail::find_ffmpeg_in(environment_value("CORVANTIS_FFMPEG_PATH"), own_executable_folder(),
                                environment_value("PATH"));
}

namespace {

// Function-local statics are initialised on first use and thread-safely; the cache is never
// evicted.
std::mutex& encoder_cache_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::string>& encoder_cache() {
  static std::map<std::string, std::string> cache;
  return cache;
}

// What one probe found: the answer, and whether it may be remembered (not after a cancel).
struct ProbeOutcome {
  // The answer on every failure path; a probe whose child cannot even be spawned is still
  // remembered as "aac".
  std::string answer = "aac";
  bool remember = true;
};

// Reads the child's output and error pipes until both close, keeping the output in
// `listing`; false when `give_up` says so or polling fails.
template <typename GiveUp>
bool read_listing(detail::ChildProcess& child, GiveUp&& give_up, std::string& listing) {
  // Bounds how long a deadline or a cancel can go unnoticed while the child is silent.
  constexpr int kPollMs = 50;
  std::array<pollfd, 2> fds{pollfd{child.stdout_pipe.get(), POLLIN, 0},
                            pollfd{child.stderr_pipe.get(), POLLIN, 0}};
  std::array<char, 4096> buffer{};
  int open_count = 2;
  while (open_count > 0) {
    if (give_up()) return false;
    const int ready = ::poll(fds.data(), fds.size(), kPollMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A closed pipe's fd is set to -1, which poll ignores, so it reports no further events.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      // End of file or a read error: that pipe counts as closed.
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      // Standard error is read only to keep the child from blocking on a full pipe; its bytes are
      // dropped.
      if (i == 0) listing.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  return true;
}

// Runs "<ffmpeg> -hide_banner -encoders" and returns its answer; both pipes are drained
// while it runs so a chatty build never blocks. The probe ends with "aac" once `timeout` has
// passed, and unremembered when `cancel` is seen raised (checked every 50 ms); either way
// the child is killed with its process group and reaped.
ProbeOutcome probe_aac_encoder(const std::filesystem::path& ffmpeg, const std::atomic<bool>* cancel,
                               std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers both reading the listing and waiting for the exit.
  const auto deadline = Clock::now() + timeout;
  ProbeOutcome outcome;
  auto child = detail::spawn_child(ffmpeg, {"-hide_banner", "-encoders"}, detail::ChildStdio::Null,
                                   detail::ChildStdio::Pipe, detail::ChildStdio::Pipe);
  if (!child) return outcome;
  // Whether to give up now: past the deadline or cancelled.
  const auto give_up = [&] {
    // Cancel is tested before the deadline, so a cancel seen at the deadline still leaves the
    // answer unremembered.
    if (audio_core::cancel_raised(cancel)) {
      outcome.remember = false;
      return true;
    }
    return Clock::now() >= deadline;
  };
  // Returns the outcome as it stands, with the answer still "aac".
  const auto abandon = [&] {
    detail::kill_child(child->pid);
    (void)detail::wait_child(child->pid);
    return outcome;
  };

  std::string listing;
  if (!read_listing(*child, give_up, listing)) return abandon();
  child->stdout_pipe.reset();
  child->stderr_pipe.reset();
  // Both pipes are closed; the child may still linger before it exits.
  for (;;) {
    // An empty outer value is a failure to query; an empty inner value means the child has not
    // exited yet.
    const auto state = detail::peek_child_exit(child->pid);
    if (!state) return abandon();
    if (*state) {
      const detail::ChildExit exit = **state;
      detail::kill_child(child->pid);  // anything it left in its process group
      (void)detail::wait_child(child->pid);
      // Only a successful exit has its listing parsed; any other exit keeps "aac".
      if (exit.success()) outcome.answer = detail::aac_encoder_from_listing(listing);
      return outcome;
    }
    if (give_up()) return abandon();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string detect_aac_encoder(const std::filesystem::path& ffmpeg,
                               const std::atomic<bool>* cancel) {
  return detail::detect_aac_encoder_within(ffmpeg, cancel, kAacProbeTimeout);
}

std::string detail::detect_aac_encoder_within(const std::filesystem::path& ffmpeg,
                                              const std::atomic<bool>* cancel,
                                              std::chrono::milliseconds timeout) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(ffmpeg, ec);
  // Symlinks to the same binary share one cache entry; when canonicalization fails the path as
  // given is the key.
  const std::string key = ec ? ffmpeg.string() : canonical.string();
  {
    std::lock_guard lock(encoder_cache_mutex());
    const auto found = encoder_cache().find(key);
    if (found != encoder_cache().end()) return found->second;
  }
  // The lock is not held while probing, so concurrent callers may probe the same binary; the last
  // one to finish writes the entry.
  ProbeOutcome outcome = probe_aac_encoder(ffmpeg, cancel, timeout);
  // A cancelled probe's answer is returned but not cached, so a later call probes again.
  if (!outcome.remember) return outcome.answer;
  std::lock_guard lock(encoder_cache_mutex());
  encoder_cache()[key] = outcome.answer;
  return outcome.answer;
}

std::string narrow_aac_encoder(std::string_view detected, std::uint32_t sample_rate,
                               std::uint16_t channels) {
  // aac_mf is kept only for 44.1 or 48 kHz with at most two channels; for example 96000 Hz stereo
  // falls back to "aac".
  if (detected == "aac_mf" && !((sample_rate == 48000 || sample_rate == 44100) && channels <= 2)) {
    return "aac";
  }
  return std::string(detected);
}

namespace {

// The ladder value nearest to `rate`, a tie going to the higher value.
template <std::size_t N>
std::uint64_t nearest_step(const std::array<std::uint64_t, N>& ladder, std::uint64_t rate) {
  std::uint64_t best = ladder[0];
  std::uint64_t best_distance = rate > best ? rate - best : best - rate;
  for (const auto step : ladder) {
    const std::uint64_t distance = rate > step ? rate - step : step - rate;
    // Example: 176000 lies 16000 from both 160000 and 192000, so it gives 192000.
    if (distance <= best_distance) {  // ascending ladder: equal distance prefers the higher
      best = step;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace

std::vector<std::string> aac_encoder_args(std::string_view encoder,
                                          std::optional<std::uint64_t> source_bitrate_bps) {
  static constexpr std::array<std::uint64_t, 7> kLadder{96000,  128000, 160000, 192000,
                                                        224000, 256000, 320000};
  std::vector<std::string> args{"-c:a", std::string(encoder)};
  if (encoder == "aac") {
    // The built-in encoder gets TNS and PNS turned off.
    args.insert(args.end(), {"-aac_tns", "0", "-aac_pns", "0"});
  }
  // Example: 200000 snaps to 192000; a missing or zero rate gives 256000.
  const std::uint64_t rate = source_bitrate_bps && *source_bitrate_bps != 0
                                 ? nearest_step(kLadder, *source_bitrate_bps)
                                 : 256000;
  args.insert(args.end(), {"-b:a", std::to_string(rate)});
  return args;
}

std::vector<std::string> mp3_encoder_args(const TrackInfo& info) {
  if (info.is_vbr) {
    const std::uint64_t rate = info.bitrate_bps.value_or(192000);
    // Quality by rate: from 220000 "0", from 180000 "2", from 150000 "4", else "5". A missing rate
    // counts as 192000 and gives "2".
    const char* quality = rate >= 220000 ? "0" : rate >= 180000 ? "2" : rate > 149999 ? "4" : "5";
    return {"-c:a", "libmp3lame", "-q:a", quality};
  }
  static constexpr std::array<std::uint64_t, 8> kLadder{96000,  112000, 128000, 160000,
                                                        192000, 224000, 256000, 320000};
  // Example: 140000 is 12000 from 128000 and 20000 from 160000, giving "128k"; a missing or zero
  // rate gives "320k".
  const std::uint64_t rate = info.bitrate_bps && *info.bitrate_bps != 0
                                 ? nearest_step(kLadder, *info.bitrate_bps)
                                 : 320000;
  return {"-c:a", "libmp3lame", "-b:a", std::to_string(rate / 1000) + "k"};
}

}  // namespace corvantis::media_io
