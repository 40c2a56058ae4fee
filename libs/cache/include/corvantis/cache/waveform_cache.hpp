#pragma once

// A row of the waveform cache: one computed preview, keyed by content and layout.

#include <cstdint>
#include <string>

namespace corvantis::cache {

struct CachedWaveform {
  std::string fingerprint;
  std::uint32_t schema_version = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t channels = 0;
  std::uint64_t decoded_frames = 0;
  std::uint64_t frames_per_bin = 0;
  std::string bins_json;  // opaque to the cache, stored and returned unchanged
  std::int64_t cached_at_utc = 0;

  bool operator==(const CachedWaveform&) const = default;
};

}  // namespace corvantis::cache
