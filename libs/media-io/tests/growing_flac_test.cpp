// Reading a FLAC file while it is written: the encoder fills in the STREAMINFO block once the
// stream is complete, and the check accepts that block rewritten, nothing else.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/growing_file.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

namespace fs = std::filesystem;

TEST(GrowingFile, AFlacWhoseStreamInfoIsFilledInLastPassesTheCheck) {
  const test_support::TempDir dir;
  ASSERT_TRUE(test_support::make_tone(dir / "tone.wav", 0.5, 440, -6, 44100, 2));
  ASSERT_TRUE(test_support::ffmpeg_convert(dir / "tone.wav", dir / "real.flac", {}));
  const std::string real = test_support::read_file(dir / "real.flac");
  ASSERT_GT(real.size(), 1000u);
  ASSERT_EQ(real.substr(0, 4), "fLaC");

  std::atomic<std::size_t> read_count{0};
  const auto wait_read = [&read_count](std::size_t size) {
    for (int i = 0; i < 10000 && read_count.load() < size; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // The file written whole with the bytes [at, at + length) zeroed, then those bytes written
  // again as they are in the finished file.
  const auto fill_in_later = [&](std::size_t at, std::size_t length) {
    return [&, at, length](int fd) {
      std::string first = real;
      for (std::size_t i = at; i < at + length; ++i) first[i] = 0;
      ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
      wait_read(real.size());
      ASSERT_EQ(::pwrite(fd, real.data() + at, length, static_cast<off_t>(at)),
                static_cast<ssize_t>(length));
    };
  };
  struct Case {
    const char* name;
    std::function<void(int fd)> write;
    bool read_as_finished;
  };
  const std::vector<Case> cases{
      // name, how the file is written, check
      {"sample count and checksum filled in", fill_in_later(18, 24), true},
      {"frame sizes filled in", fill_in_later(8, 10), true},
      {"the block header rewritten", fill_in_later(4, 4), false},
      {"a byte of the audio rewritten", fill_in_later(real.size() - 50, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "growing.flac";
    test_support::write_file(file, "");
    auto growing = GrowingFile::open(file);
    ASSERT_THAT(growing, test_support::IsOk());
    read_count = 0;
    std::thread writer([&] {
      const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      c.write(fd);
      ::close(fd);
      (*growing)->writer_ended(true);
    });
    std::vector<std::uint8_t> piece(777);
    int n = 0;
    std::size_t total = 0;
    while ((n = (*growing)->read(piece.data(), static_cast<int>(piece.size()))) > 0) {
      total += static_cast<std::size_t>(n);
      read_count.store(total);
    }
    writer.join();
    EXPECT_EQ(n, 0);
    const auto checked = (*growing)->check();
    ASSERT_THAT(checked, test_support::IsOk());
    EXPECT_EQ(checked->read_as_finished, c.read_as_finished);
  }
}

}  // namespace
}  // namespace corvantis::media_io
