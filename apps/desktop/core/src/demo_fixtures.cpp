/*
 * Finds or makes the WAV files the demo library opens. Ready-made fixtures come from the first
 * candidate folder that holds every prepared name. Failing that, a private folder is made, and
 * each demo track whose file is absent or too short is synthesized and written there. Each file is
 * written to a uniquely named temporary file beside its destination and renamed over it;
 * TempFixture unlinks that temporary file on any early return. Paths come back without a verbatim
 * prefix, in the order of the names or specs.
 */
#include "corvantis/desktop/demo_fixtures.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/startup.hpp"
#include "corvantis/media_io/error.hpp"
#include "corvantis/media_io/wav_writer.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kDemoChannels = 2;
constexpr std::uint16_t kDemoBitsPerSample = 16;

bool is_regular_file_of(const fs::path& path, std::uintmax_t min_bytes) {
  const FileLook look = FileLooks().look(path.native());
  return look.regular_file && look.state.size_bytes >= min_bytes;
}

// Candidates are checked in this order: the working folder's tests/fixtures, then the resource
// folder's tests/fixtures and fixtures. An empty working or resource folder adds none.
std::vector<fs::path> candidate_folders(const Paths& paths) {
  std::vector<fs::path> candidates;
  if (const fs::path cwd = paths.current_dir(); !cwd.empty()) {
    candidates.push_back(cwd / "tests" / "fixtures");
  }
  if (const auto resources = paths.resource_dir(); resources && !resources->empty()) {
    candidates.push_back(*resources / "tests" / "fixtures");
    candidates.push_back(*resources / "fixtures");
  }
  return candidates;
}

// A folder counts only if it holds every prepared name, so the result never mixes folders. A
// min_bytes of 0 accepts even empty files.
std::optional<std::vector<std::string>> prepared_fixtures(const Paths& paths) {
  for (const fs::path& folder : candidate_folders(paths)) {
    const bool complete = std::all_of(
        kPreparedFixtureNames.begin(), kPreparedFixtureNames.end(),
        [&folder](std::string_view name) { return is_regular_file_of(folder / name, 0); });
    if (!complete) continue;
    std::vector<std::string> found;
    for (const std::string_view name : kPreparedFixtureNames) {
      found.push_back(strip_verbatim_prefix(folder / name));
    }
    return found;
  }
  return std::nullopt;
}

tl::expected<fs::path, std::string> prepare_fixture_folder(const Paths& paths) {
  const auto failed = [](std::string_view why) {
    return tl::make_unexpected(fmt::format("Failed to prepare demo fixtures directory: {}", why));
  };
  fs::path folder;
  // A relative or absent local data folder is passed over for the temporary one.
  if (auto local = paths.app_local_data_dir(); local && local->is_absolute()) {
    folder = *local / kDemoFixturesFolderName;
  } else {
    // A shared temporary folder: ours only if it passes the same checks as the data one.
    const fs::path base = paths.temp_dir() / "corvantis";
    if (auto safe = ensure_private_dir(base); !safe) return failed(safe.error());
    folder = base / kDemoFixturesFolderName;
  }
  const FileLook made = FileLooks().make_folder(folder.native());
  if (made.kind == FileLook::Kind::Unanswered)
    return failed(share_silent_error(folder).to_string());
  // A non-folder already at the path reports not-a-directory; otherwise the look's own error is
  // reported.
  if (!made.folder) {
    return failed(media_io::system_error_text(
        made.found() ? std::make_error_code(std::errc::not_a_directory) : made.error));
  }
  return folder;
}

std::string random_hex() {
  std::random_device device;
  // Two draws fill the 64 bits, and {:016x} pads them, so 255 becomes "00000000000000ff".
  const std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return fmt::format("{:016x}", value);
}

// A temporary file beside a fixture, removed unless it was renamed into place.
class TempFixture {
 public:
  explicit TempFixture(fs::path path) : path_(std::move(path)) {}
  TempFixture(const TempFixture&) = delete;
  TempFixture& operator=(const TempFixture&) = delete;
  ~TempFixture() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }
  // Called once the rename has succeeded, so the destructor no longer unlinks what is now the
  // fixture.
  void kept() { path_.clear(); }

 private:
  fs::path path_;
};

// Writes the track beside `destination` and renames it into place, so the path holds
// either the whole file or what it held before; a folder there is never replaced.
media_io::Result<void> write_fixture(const fs::path& destination, const DemoTrackSpec& spec) {
  const fs::path temp_path =
      destination.parent_path() / fmt::format(".corvantis.tmp.{}.wav", random_hex());
  // O_EXCL fails rather than reuse an existing file of that name. The descriptor is closed at
  // once, and write_wav is handed only the path.
  const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return tl::make_unexpected(
        media_io::MediaIoError::io(std::error_code(errno, std::generic_category())));
  }
  ::close(fd);
  TempFixture temp(temp_path);
  const std::vector<float> samples = synthesize_demo_samples(spec);
  if (auto written = media_io::write_wav(temp.path(), samples, kDemoChannels, kDemoSampleRate,
                                         kDemoBitsPerSample);
      !written) {
    return written;
  }
  if (::rename(temp.path().c_str(), destination.c_str()) != 0) {
    return tl::make_unexpected(
        media_io::MediaIoError::io(std::error_code(errno, std::generic_category())));
  }
  temp.kept();
  return {};
}

}  // namespace

std::vector<float> synthesize_demo_samples(const DemoTrackSpec& spec) {
  const float rate = static_cast<float>(kDemoSampleRate);
  // Frames are the product truncated, so 2.5 seconds at a rate of 1000 would give 2500 frames. A
  // zero or negative length gives none.
  const float length = spec.seconds * rate;
  const auto frames = length > 0.0f ? static_cast<std::uint64_t>(length) : std::uint64_t{0};
  // This converts Hz to radians per second. The tone is the fundamental plus a quarter-level
  // second harmonic, scaled by 0.8.
  const float w = spec.frequency_hz * 6.2831855f;
  const float w2 = w + w;
  const float pulse = spec.pulse_depth;
  std::vector<float> samples;
  samples.reserve(frames * kDemoChannels);
  for (std::uint64_t j = 0; j < frames; ++j) {
    const float t = static_cast<float>(j) / rate;
    const float d = t + t;
    const float frac = d - std::trunc(d);
    const float v = (std::sin(w2 * t) * 0.25f + std::sin(w * t)) * 0.8f;
    // Because d is twice t, frac restarts every half second. For its first 125 ms the level starts
    // pulse above 1 and falls linearly to 1: with pulse 0.5, frac 0 gives 1.5 and frac 0.125 gives
    // 1.25.
    const float envelope =
        (pulse > 0.0f && frac < 0.25f) ? (frac * -4.0f + 1.0f) * pulse + 1.0f : 1.0f;
    float x = v * spec.amplitude * envelope;
    x = std::max(-0.999f, x);
    x = std::min(0.999f, x);
    // Each frame interleaves the same value for both channels.
    samples.push_back(x);
    samples.push_back(x);
  }
  return samples;
}

tl::expected<std::vector<std::string>, std::string> resolve_demo_fixture_paths(const Paths& paths) {
  // Prepared fixtures win even when generated ones already exist.
  if (auto prepared = prepared_fixtures(paths)) return std::move(*prepared);
  auto folder = prepare_fixture_folder(paths);
  if (!folder) return tl::make_unexpected(std::move(folder.error()));
  std::vector<std::string> result;
  for (const DemoTrackSpec& spec : kDemoTracks) {
    const fs::path path = *folder / spec.file_name;
    // A file shorter than kMinFixtureBytes is written again. The first failure stops the loop, and
    // files written before it stay.
    if (!is_regular_file_of(path, kMinFixtureBytes)) {
      if (auto written = write_fixture(path, spec); !written) {
        return tl::make_unexpected(fmt::format("Failed to generate demo fixture {}: {}",
                                               spec.file_name, written.error().to_string()));
      }
    }
    result.push_back(strip_verbatim_prefix(path));
  }
  return result;
}

}  // namespace corvantis::desktop
