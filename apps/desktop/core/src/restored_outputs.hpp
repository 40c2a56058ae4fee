#pragma once

// The finished outputs a restored library brings back: for each track, the newest output the
// record holds of its source as the source is now, whose file is there.

#include <optional>
#include <string>
#include <vector>

#include "corvantis/audio_core/track_item.hpp"
#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/file_looks.hpp"

namespace corvantis::desktop {

// What a restored track asks of the record.
struct OutputQuery {
  std::string track_id;
  std::string source_path;  // as saved
  std::string fingerprint;  // the source's; empty when it is not known: nothing is looked up
  // True when the fingerprint is the source's as it reads now; false when it was taken from
  // the cache (the source is gone or could not be read), and then an output is looked up only
  // for a track whose saved output file is there.
  bool read_now = false;
  std::optional<std::string> saved_output_path;  // the output the page saved with the track
};

// For each query, in order: the newest output recorded for its source and fingerprint whose
// file is there as a regular file, is the file recorded (its size, or for a row whose commit was
// not seen its fingerprint, is the record's), and whose settings can be sent; none when there is
// none, or when the record cannot be read. Older outputs count where newer files are gone. The
// files are looked at through `looks`, on up to as many threads as there are cores.
std::vector<std::optional<audio_core::CompletedOutputDto>> restored_outputs(
    const cache::CacheDb& cache, const std::vector<OutputQuery>& queries, const FileLooks& looks);

}  // namespace corvantis::desktop
