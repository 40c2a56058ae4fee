#pragma once

// Where a gained track read again for each pass may be kept while it is limited, and the room
// each place must keep besides: the output is written beside the limiter as it reads the kept
// track, so a disk that holds both must have room for both.

#include <filesystem>
#include <vector>

#include "corvantis/processor/render.hpp"

namespace corvantis::processor::detail {

struct SpillPlace {
  std::filesystem::path folder;
  // Bytes of output this folder's disk will take per byte kept there: 0 on a disk other than
  // the output's.
  double output_bytes_per_kept_byte = 0.0;
};

// The places in the order they are tried: the machine's own disk first (the context's spill
// folder, the application's, then the system's temporary folder), the output's folder last;
// a folder named twice is listed once. A folder that cannot be looked at, or whose disk keeps
// its files in memory, is refused when the file is made.
std::vector<SpillPlace> spill_places(const EncodeContext& context);

// The output's expected bytes per byte of the gained track kept as 32-bit floats: its sample
// size for PCM and lossless outputs (the most a lossless coder gives), a high bit rate's for
// lossy ones.
double output_bytes_per_kept_byte(const EncodeContext& context);

}  // namespace corvantis::processor::detail
