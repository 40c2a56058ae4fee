// Reading an MP3 file while it is written: the decode of an encoder's output as it grows is
// the decode of the finished file, and the check refuses anything but the finished file's
// bytes (its first audio frame apart).

#include "corvantis/media_io/growing_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/track_info.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::vector<float> decode_all(OpenedAudio& audio) {
  std::vector<float> all;
  for (;;) {
    auto block = decode_next_packet(audio);
    EXPECT_THAT(block, test_support::IsOk());
    if (!block || !*block) return all;
    all.insert(all.end(), (*block)->begin(), (*block)->end());
  }
}

// Every byte the file gives until it ends (0) or fails (-1); `ended` tells which, `count`
// how many were read so far.
std::string read_to_end(GrowingFile& file, int& ended, std::atomic<std::size_t>* count = nullptr) {
  std::string all;
  std::vector<std::uint8_t> piece(777);
  for (;;) {
    const int n = file.read(piece.data(), static_cast<int>(piece.size()));
    if (n <= 0) {
      ended = n;
      return all;
    }
    all.append(reinterpret_cast<const char*>(piece.data()), static_cast<std::size_t>(n));
    if (count != nullptr) count->store(all.size());
  }
}

// Three seconds of a tone, stereo, encoded to MP3 by ffmpeg into `file`.
bool encode_tone(const fs::path& file) {
  std::vector<float> samples(3 * 44100 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i / 2) * 0.0627));
  }
  TrackInfo info;
  info.codec = "mp3";
  info.bitrate_bps = 192000;
  return encode_output(file, file.parent_path() / "no-source.mp3", samples, 2, 44100, info, false)
      .has_value();
}

TEST(GrowingFile, AnMp3DecodedWhileEncodedIsTheFinishedFile) {
  const TempDir dir;
  const fs::path output = dir / "out.mp3";
  test_support::write_file(output, "");
  auto growing = GrowingFile::open(output);
  ASSERT_THAT(growing, test_support::IsOk());
  std::thread writer([&] { (*growing)->writer_ended(encode_tone(output)); });

  auto opened = open_audio_growing(*growing);
  ASSERT_THAT(opened, test_support::IsOk());
  const std::vector<float> while_written = decode_all(*opened);
  writer.join();
  auto finished = open_audio(output);
  ASSERT_THAT(finished, test_support::IsOk());
  EXPECT_EQ(while_written, decode_all(*finished));
  EXPECT_GT(while_written.size(), 44100u);

  const auto checked = (*growing)->check();
  ASSERT_THAT(checked, test_support::IsOk());
  EXPECT_TRUE(checked->read_as_finished);
  EXPECT_EQ(checked->fingerprint, *sha256_file_fingerprint(output));
}

// The bytes of a real MP3 file (ID3v2 tag, header frame, audio frames).
std::string mp3_bytes(const fs::path& folder) {
  const fs::path file = folder / "real.mp3";
  if (!test_support::make_tone(file.parent_path() / "tone.wav", 1.0, 440, -6, 44100, 2) ||
      !test_support::ffmpeg_convert(file.parent_path() / "tone.wav", file,
                                    {"-metadata", "title=Growing", "-c:a", "libmp3lame"})) {
    return {};
  }
  return test_support::read_file(file);
}

TEST(GrowingFile, OnlyTheFinishedFileReadAsItIsPassesTheCheck) {
  const TempDir dir;
  const std::string real = mp3_bytes(dir.path());
  ASSERT_GT(real.size(), 5000u);
  // The first audio frame starts after the 10-byte ID3v2 header and its body.
  const auto tag =
      static_cast<std::size_t>(10 + (real[6] << 21) + (real[7] << 14) + (real[8] << 7) + real[9]);
  std::atomic<std::size_t> read_count{0};
  // Waits (within a bound that only ends a hung test) until the reader has read it all.
  const auto wait_read = [&read_count](std::size_t size) {
    for (int i = 0; i < 10000 && read_count.load() < size; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  struct Case {
    const char* name;
    // Writes the file the way a writer would.
    std::function<void(int fd, const std::string& bytes)> write;
    bool read_as_finished;
  };
  const auto append = [](int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  const auto rewrite = [](int fd, std::size_t at, const std::string& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
  };
  const std::vector<Case> cases{
      // name, how the file is written, check
      {"appended, then its first frame rewritten",
       [&](int fd, const std::string& bytes) {
         std::string first = bytes;
         for (std::size_t i = tag + 40; i < tag + 120; ++i) first[i] = 0;
         append(fd, first);
         wait_read(bytes.size());
         rewrite(fd, tag + 40, bytes.substr(tag + 40, 80));
       },
       true},
      {"a byte after the first frame rewritten",
       [&](int fd, const std::string& bytes) {
         append(fd, bytes);
         wait_read(bytes.size());
         rewrite(fd, bytes.size() - 100, "x");
       },
       false},
      {"a byte of the tag rewritten",
       [&](int fd, const std::string& bytes) {
         append(fd, bytes);
         wait_read(bytes.size());
         rewrite(fd, 20, "x");
       },
       false},
      {"started over with other bytes",
       [&](int fd, const std::string& bytes) {
         append(fd, std::string(bytes.size(), 'a'));
         wait_read(bytes.size());
         ASSERT_EQ(::ftruncate(fd, 0), 0);
         ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
         append(fd, bytes);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "growing.mp3";
    test_support::write_file(file, "");
    auto growing = GrowingFile::open(file);
    ASSERT_THAT(growing, test_support::IsOk());
    read_count = 0;
    std::thread writer([&] {
      const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      // A first piece, a pause the reader spends waiting, then the rest as the case says.
      append(fd, real.substr(0, 3));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
      c.write(fd, real);
      ::close(fd);
      (*growing)->writer_ended(true);
    });
    int ended = -2;
    read_to_end(**growing, ended, &read_count);
    writer.join();
    EXPECT_EQ(ended, 0);
    const auto checked = (*growing)->check();
    ASSERT_THAT(checked, test_support::IsOk());
    EXPECT_EQ(checked->read_as_finished, c.read_as_finished);
  }
}

TEST(GrowingFile, AFailedWriterOrACancelEndsTheWaitingReads) {
  const TempDir dir;
  const fs::path file = dir / "growing.mp3";
  test_support::write_file(file, "abc");
  for (const bool cancel_it : {false, true}) {
    SCOPED_TRACE(cancel_it ? "cancelled" : "writer failed");
    std::atomic<bool> cancel{false};
    auto growing = GrowingFile::open(file, &cancel);
    ASSERT_THAT(growing, test_support::IsOk());
    std::thread ender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (cancel_it) {
        cancel = true;
      } else {
        (*growing)->writer_ended(false);
      }
    });
    int ended = -2;
    EXPECT_EQ(read_to_end(**growing, ended), "abc");
    ender.join();
    EXPECT_EQ(ended, -1);
  }
}

}  // namespace
}  // namespace corvantis::media_io
