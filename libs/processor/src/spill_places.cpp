/*
 * Lists the folders a spill file may go in, in order of preference: the configured spill folder,
 * the system temporary folder, then the output's own folder. Each place carries how many output
 * bytes land on its disk per byte kept in the spill, so that room for the output can be weighed
 * against room for the spill.
 */
#include "spill_places.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

namespace corvantis::processor::detail {
namespace {

namespace fs = std::filesystem;

// A lossy output is taken to need at least this rate, the highest common MP3 rate.
constexpr double kLossyBitsPerSecond = 320000.0;
// Kept samples are floats, four bytes each.
constexpr double kKeptBytesPerSample = sizeof(float);

// False when either path cannot be stat'ed.
bool same_disk(const fs::path& a, const fs::path& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev;
}

}  // namespace

double output_bytes_per_kept_byte(const EncodeContext& context) {
  const media_io::TrackInfo& info = context.source_track_info;
  if (output_format_of(context).encoding != media_io::OutputEncoding::Lossy) {
    // Lossless: bytes per sample from the bit depth rounded up, capped at a float's four; 16-bit
    // gives 2/4 = 0.5, float or unknown depth gives 1.
    const double bytes = info.is_float || !info.bits_per_sample
                             ? kKeptBytesPerSample
                             : static_cast<double>((*info.bits_per_sample + 7) / 8);
    return std::min(bytes, kKeptBytesPerSample) / kKeptBytesPerSample;
  }
  // Lossy, e.g. 44100 Hz stereo: 320000/8 = 40000 bytes/s over 88200 samples/s over 4 ≈ 0.113.
  const double samples_per_second = static_cast<double>(context.source_sample_rate) *
                                    std::max<std::uint16_t>(context.source_channels, 1);
  if (samples_per_second <= 0.0) return 1.0;
  const double bits_per_second =
      std::max(kLossyBitsPerSecond, static_cast<double>(info.bitrate_bps.value_or(0)));
  return bits_per_second / 8.0 / samples_per_second / kKeptBytesPerSample;
}

std::vector<SpillPlace> spill_places(const EncodeContext& context) {
  std::vector<fs::path> folders;
  if (!context.spill_folder.empty()) folders.push_back(context.spill_folder);
  std::error_code unknown;
  fs::path system_folder = fs::temp_directory_path(unknown);
  if (!unknown) folders.push_back(std::move(system_folder));
  const fs::path output_folder = context.temporary_output_path.parent_path();
  folders.push_back(output_folder);

  const double output_share = output_bytes_per_kept_byte(context);
  std::vector<SpillPlace> places;
  for (fs::path& folder : folders) {
    // A folder equivalent to one already listed is skipped; a failed comparison counts as
    // different.
    const bool listed = std::any_of(places.begin(), places.end(), [&folder](const SpillPlace& p) {
      std::error_code ignored;
      return fs::equivalent(p.folder, folder, ignored);
    });
    if (listed) continue;
    // The output's bytes take no room on another disk.
    const double share = same_disk(folder, output_folder) ? output_share : 0.0;
    places.push_back({std::move(folder), share});
  }
  return places;
}

}  // namespace corvantis::processor::detail
