/*
 * Tests a sample buffer shared between a producer and readers: the producer appends pieces or
 * supplies a whole vector and then closes, while a reader asks for samples from an offset and
 * blocks until they arrive, the buffer closes or a stop flag is raised. The tests check that a
 * reader sees exactly what was produced, that supplied samples are read in place, and that a
 * raised flag ends a wait. They also check that `encode_output`, when fed the streamed buffer,
 * writes the same decoded audio as when fed the whole vector, and that it ends with Cancelled when
 * the samples never close.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

using test_support::TempDir;

// A thread that reads `streamed` from its start, `piece_size` samples at a time, into
// `read_back` until the end.
std::thread reader_of(StreamedSamples& streamed, std::size_t piece_size,
                      std::vector<float>& read_back) {
  // The reader passes `read_back.size()` as the offset, so each read continues where the last one
  // stopped. A return of 0 is the only way out of the loop: the flag is never raised, so 0 can
  // only mean the buffer closed and everything before the end has been read.
  return std::thread([&streamed, piece_size, &read_back] {
    const std::atomic<bool> never{false};
    std::vector<float> piece(piece_size);
    for (;;) {
      const std::size_t n = streamed.read(read_back.size(), piece, never);
      if (n == 0) return;
      // `read` may fill only part of `piece`, so only its first n samples are kept.
      read_back.insert(read_back.end(), piece.begin(), piece.begin() + static_cast<long>(n));
    }
  });
}

TEST(StreamedSamples, ReaderWaitsForTheProducerAndSeesTheEnd) {
  StreamedSamples streamed;
  std::vector<float> read_back;
  // The reader starts before anything is appended, so its first read has to wait. The sleep on
  // every tenth packet lets it catch up and wait again partway through.
  std::thread reader = reader_of(streamed, 3, read_back);
  std::vector<float> produced;
  for (int i = 0; i < 50; ++i) {
    const std::vector<float> packet{float(i), float(i) + 0.5f};
    streamed.append(packet);
    produced.insert(produced.end(), packet.begin(), packet.end());
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Without this close the reader's last read would never return 0, and the join below would hang.
  streamed.close();
  reader.join();
  EXPECT_EQ(read_back, produced);
  EXPECT_EQ(std::vector<float>(streamed.whole().begin(), streamed.whole().end()), produced);
  streamed.append(std::vector<float>{9.0f});  // after close: ignored
  EXPECT_EQ(streamed.take(), produced);
}

// The sleep gives the reader time to be waiting before `supply` arrives. The reader joins without
// any close, so the supplied vector also ends the stream.
TEST(StreamedSamples, SuppliedSamplesAreReadInPlaceByAReaderThatWaited) {
  StreamedSamples streamed;
  const std::vector<float> whole{1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  std::vector<float> read_back;
  std::thread reader = reader_of(streamed, 2, read_back);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  streamed.supply(whole);
  reader.join();
  EXPECT_EQ(read_back, whole);
  // Because the buffer reads from `whole`'s own storage, `whole` has to outlive every read of
  // `streamed`.
  EXPECT_EQ(streamed.whole().data(), whole.data());  // not copied
  EXPECT_TRUE(streamed.take().empty());

  // Samples appended first win: a later supply is ignored.
  StreamedSamples appended;
  // One sample is appended first, so the supply that follows has no effect and only the appended
  // sample is kept. Close is still called so that `whole` gives the result.
  appended.append(std::vector<float>{7.0f});
  appended.supply(whole);
  appended.close();
  EXPECT_EQ(std::vector<float>(appended.whole().begin(), appended.whole().end()),
            std::vector<float>{7.0f});
}

TEST(StreamedSamples, StopEndsAWaitThatNoSampleWouldEnd) {
  StreamedSamples streamed(std::vector<float>(10, 1.0f));  // contents dropped, room kept
  std::atomic<bool> stop{false};
  std::vector<float> piece(4);
  // The buffer is empty and never closed, so both waits below return only because this thread
  // raises `stop` after 30 ms.
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop.store(true);
  });
  EXPECT_EQ(streamed.read(0, piece, stop), 0u);
  // `wait_closed` returns false when it ends on the flag rather than on a close.
  EXPECT_FALSE(streamed.wait_closed(stop));
  raiser.join();
  EXPECT_TRUE(streamed.whole().empty());  // not closed yet
}

// Every decoded sample of a file.
std::vector<float> decoded(const std::filesystem::path& file) {
  std::vector<float> all;
  auto audio = open_audio(file);
  // An open failure is recorded as a test failure, and then an empty vector is returned.
  EXPECT_TRUE(audio) << (audio ? "" : audio.error().to_string());
  if (!audio) return all;
  for (;;) {
    auto block = decode_next_packet(*audio);
    EXPECT_TRUE(block);
    // `decode_next_packet` yields a result holding an optional block. An error or an empty
    // optional ends the loop, and everything decoded so far is returned.
    if (!block || !block->has_value()) return all;
    all.insert(all.end(), (*block)->begin(), (*block)->end());
  }
}

TEST(EncodeOutputStreamed, WritesWhatTheWholeBufferWouldWhileTheSamplesArrive) {
  TempDir dir;
  // 60,000 interleaved samples make 30,000 stereo frames of a 0.4-amplitude sine.
  std::vector<float> samples(2 * 30000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.4f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  }
  TrackInfo info;
  info.codec = "pcm_s16le";
  info.bits_per_sample = 16;
  for (const char* extension : {"flac", "wav"}) {
    SCOPED_TRACE(extension);
    const auto whole_output = dir / (std::string("whole.") + extension);
    // The same samples encoded from the whole vector give the reference output for this extension.
    ASSERT_TRUE(encode_output(whole_output, dir / "none.wav", samples, 2, 44100, info, false));

    const auto streamed_output = dir / (std::string("streamed.") + extension);
    StreamedSamples streamed;
    std::thread producer([&] {
      // The producer appends 2,048 samples at a time, with a 200 µs pause between pieces, so the
      // encode runs while samples are still arriving. The last piece is 60,000 − 29 × 2,048 = 608
      // samples.
      for (std::size_t start = 0; start < samples.size(); start += 2048) {
        const std::size_t count = std::min<std::size_t>(2048, samples.size() - start);
        streamed.append(std::span<const float>(samples).subspan(start, count));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // Closing is what lets the streamed encode reach the end of its input and finish.
      streamed.close();
    });
    auto encoded =
        encode_output(streamed_output, dir / "none.wav", streamed, 2, 44100, info, false);
    producer.join();
    ASSERT_THAT(encoded, test_support::IsOk());
    EXPECT_EQ(decoded(streamed_output), decoded(whole_output));
    EXPECT_EQ(decoded(streamed_output).size(), samples.size());
  }
}

TEST(EncodeOutputStreamed, CancelEndsAnEncodeWhoseSamplesNeverClose) {
  TempDir dir;
  TrackInfo info;
  info.codec = "flac";
  info.bits_per_sample = 16;
  for (const char* extension : {"flac", "wav"}) {
    SCOPED_TRACE(extension);
    StreamedSamples streamed;
    // The 4,096 samples are appended but the buffer is never closed, so the encode would wait
    // forever without the cancel flag raised 100 ms later.
    streamed.append(std::vector<float>(4096, 0.1f));
    std::atomic<bool> cancel{false};
    std::thread raiser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel.store(true);
    });
    auto encoded = encode_output(dir / (std::string("never.") + extension), dir / "none.wav",
                                 streamed, 2, 44100, info, false, &cancel);
    raiser.join();
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().kind(), MediaIoError::Kind::Cancelled);
  }
}

}  // namespace
}  // namespace corvantis::media_io
