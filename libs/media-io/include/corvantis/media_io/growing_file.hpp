#pragma once

// Decoding an MP3 file while its encoder still writes it, so that measuring an output overlaps
// its encode; and the check that what was decoded is the finished file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/error.hpp"

namespace corvantis::media_io {

namespace detail {
class Sha256Stream;
}

// An encoder writes an MP3 file from its start to its end and, once the stream is complete,
// rewrites only its first audio frame (the header frame that carries the frame count and the
// encoder's padding; it holds no sound). A reader that follows the writer therefore sees the
// finished file's bytes everywhere else, which `check` confirms byte for byte once the writer
// is done. Anything else (an encoder that starts over, a file changed behind it) fails the
// check, and the caller then reads the finished file again.
//
// One reading thread calls `read` (through the decoder); `writer_ended` may come from any
// thread.
class GrowingFile {
 public:
  // Follows the file at `path`, which exists already (the encoder truncates and writes it).
  // `cancel`, when raised while a read waits for the writer, fails the read.
  static Result<std::shared_ptr<GrowingFile>> open(const std::filesystem::path& path,
                                                   const std::atomic<bool>* cancel = nullptr);
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;
  ~GrowingFile();

  // The writer is done: after a success, the reads go on to the file's end and then end; after
  // a failure (or to abandon the reading) they fail from now on.
  void writer_ended(bool succeeded);

  // Up to `size` bytes at the reading position: waits while the file has no more and the
  // writer is not done (looking every 2 ms). Returns the count, 0 at the end, -1 when the
  // reading failed, was abandoned or cancelled.
  int read(std::uint8_t* buffer, int size);

  // After the reads reached the end: the finished file's SHA-256 fingerprint, and whether
  // every byte read was the finished file's own, its first audio frame apart.
  struct Check {
    std::string fingerprint;
    bool read_as_finished = false;
  };
  Result<Check> check();

  const std::filesystem::path& path() const { return path_; }

 private:
  GrowingFile(std::filesystem::path path, int fd, const std::atomic<bool>* cancel);
  void note_read(const std::uint8_t* bytes, std::size_t size);

  std::filesystem::path path_;
  int fd_ = -1;
  const std::atomic<bool>* cancel_ = nullptr;
  std::atomic<int> writer_state_{0};  // 0 writing, 1 done, -1 failed or abandoned
  // What was read: the bytes up to the end of the first audio frame, once it is known where
  // that lies, and a digest of the rest.
  std::vector<std::uint8_t> head_;
  std::size_t frame_start_ = 0;
  std::size_t frame_end_ = 0;
  bool frame_found_ = false;
  bool frame_absent_ = false;
  std::unique_ptr<detail::Sha256Stream> rest_;
  std::uint64_t read_bytes_ = 0;
};

// Opens the audio of `file` for decoding as it is written: as open_audio does, but the reads
// wait for the writer and never seek.
Result<OpenedAudio> open_audio_growing(std::shared_ptr<GrowingFile> file);

}  // namespace corvantis::media_io
