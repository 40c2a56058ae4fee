#pragma once

// Small audio fixtures made at test time, and reading a command reply as JSON.

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/audio_core/json.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::desktop::testing {

// A short stereo 16-bit WAV tone at -12 dBFS.
inline std::filesystem::path tone_wav(const std::filesystem::path& file, double seconds = 1.0) {
  EXPECT_TRUE(test_support::make_tone(file, seconds, 1000.0, -12.0, 48000, 2, {"-b", "16"}));
  return file;
}

// A tagged MP3 made from a short tone.
inline std::filesystem::path tagged_mp3(const std::filesystem::path& folder,
                                        const std::string& name = "tagged.mp3") {
  const auto wav = tone_wav(folder / (name + ".src.wav"));
  const auto mp3 = folder / name;
  EXPECT_TRUE(test_support::ffmpeg_convert(
      wav, mp3,
      {"-c:a", "libmp3lame", "-b:a", "128k", "-metadata", "title=Night Drive", "-metadata",
       "artist=Corvantis Tester", "-metadata", "TBPM=124"}));
  std::filesystem::remove(wav);
  return mp3;
}

inline std::filesystem::path make_fifo(const std::filesystem::path& file) {
  EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
  return file;
}

// Runs `work`, which must not open the FIFO `fifo`, on a thread of its own and answers its
// result. Opening a FIFO waits for its other end, so work that opens it would never end: after
// the shared bound the test fails, and takes the other end itself (reading what is written,
// then closing it for a reader's end of file) so that the work can end.
template <typename Work>
auto without_opening(const std::filesystem::path& fifo, Work work) {
  auto result = std::async(std::launch::async, std::move(work));
  if (result.wait_for(test_support::kWaitBound) == std::future_status::ready) return result.get();
  ADD_FAILURE() << "the work opened the FIFO " << fifo << " and waited for its other end";
  const int other_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  char sink[4096];
  auto quiet_since = std::chrono::steady_clock::now();
  while (other_end >= 0 &&
         result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
         std::chrono::steady_clock::now() - quiet_since < std::chrono::seconds(1)) {
    while (::read(other_end, sink, sizeof sink) > 0) quiet_since = std::chrono::steady_clock::now();
  }
  if (other_end >= 0) ::close(other_end);
  return result.get();
}

// Runs `body` with this thread's file-system identity an ordinary user's, whose rights to files
// are checked as for anyone (the tests may run as root, who may read anything).
template <typename Body>
auto as_ordinary_user(Body body) {
  const bool root = ::geteuid() == 0;
  if (root) {
    ::setfsgid(65534);
    ::setfsuid(65534);
  }
  auto result = body();
  if (root) {
    ::setfsuid(0);
    ::setfsgid(0);
  }
  return result;
}

inline audio_core::JsonValue parse_reply(const std::string& body) {
  return audio_core::JsonValue::parse(body);
}

}  // namespace corvantis::desktop::testing
