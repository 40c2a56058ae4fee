#pragma once

// Small audio fixtures made at test time, and reading a command reply as JSON.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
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

inline audio_core::JsonValue parse_reply(const std::string& body) {
  return audio_core::JsonValue::parse(body);
}

}  // namespace corvantis::desktop::testing
