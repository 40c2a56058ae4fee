#pragma once

// A gained track kept in a nameless file instead of memory, for the limiter of a track too long
// to hold: read back through a mapping whose pages are let go once the limiter is past them.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "corvantis/processor/error.hpp"

namespace corvantis::processor::detail {

// Written once from the start, then read. The file has no name: it never outlives the object,
// whatever ends the process. Not thread-safe; `let_go_before` may run on the thread that reads.
// Its file system keeps room beside it as it grows: a margin for others, and the output that
// will be written there while the file is read (`output_bytes_per_kept_byte` of each byte it
// holds); a write that would leave less fails.
class SpilledSamples {
 public:
  // A new, empty file in `folder`, whose file system tells of room for `bytes` more and what
  // must stay free beside them (`bytes` 0: not known, and only checked as the file grows); an
  // error where the file system has no nameless files, keeps its files in memory (as tmpfs
  // does: the track would be held in memory after all), or has less room.
  static Result<SpilledSamples> create(const std::filesystem::path& folder, std::uint64_t bytes = 0,
                                       double output_bytes_per_kept_byte = 0.0);

  SpilledSamples(SpilledSamples&& other) noexcept;
  SpilledSamples& operator=(SpilledSamples&& other) noexcept;
  SpilledSamples(const SpilledSamples&) = delete;
  SpilledSamples& operator=(const SpilledSamples&) = delete;
  ~SpilledSamples();

  // Adds samples at the end; before `samples` only. Fails with no_space_on_device where writing
  // them would leave the file system less room than it keeps free.
  Result<void> append(std::span<const float> samples);
  // Every sample, mapped for reading; valid while this object lives.
  Result<std::span<const float>> samples();
  // Lets the pages holding samples before `sample` go from memory (they are read from the file
  // again if needed); a `sample` before the last one's starts again from the first page.
  void let_go_before(std::size_t sample);

 private:
  SpilledSamples(int fd, double output_share) : fd_(fd), output_share_(output_share) {}
  Result<void> flush();

  int fd_ = -1;
  double output_share_ = 0.0;   // output bytes to keep room for per byte held
  std::vector<float> pending_;  // samples not yet written
  std::uint64_t written_ = 0;   // samples in the file
  const float* mapped_ = nullptr;
  std::size_t mapped_bytes_ = 0;
  std::size_t let_go_bytes_ = 0;  // from the mapping's start
};

}  // namespace corvantis::processor::detail
