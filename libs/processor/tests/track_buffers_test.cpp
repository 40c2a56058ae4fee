// The buffers lent to processing calls: which kept buffer a call gets, how many are kept, and
// that what a buffer held never reaches its next user.

#include "corvantis/processor/track_buffers.hpp"

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvantis::processor {
namespace {

std::vector<float> buffer_with_room(std::size_t samples) {
  std::vector<float> buffer(samples, 0.5f);
  buffer.reserve(samples);
  return buffer;
}

TEST(TrackBuffers, LendsTheKeptBufferThatFitsBest) {
  struct Case {
    const char* name;
    std::vector<std::size_t> kept;  // room of the buffers given back, in order
    std::size_t wanted;             // samples asked for
    std::size_t room;               // room of the buffer lent
  };
  const std::vector<Case> cases{
      // name, kept, wanted, room lent
      {"nothing kept: a new one, half as long again", {}, 1000, 1500},
      {"length unknown, nothing kept", {}, 0, 0},
      {"the least room that fits", {4000, 1000, 2000}, 1500, 2000},
      {"an exact fit", {4000, 1000, 2000}, 1000, 1000},
      {"none fits: a new one", {1000, 3000, 2000}, 5000, 7500},
      {"length unknown: the most room", {1000, 3000, 2000}, 0, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackBuffers buffers;
    for (const std::size_t room : c.kept) buffers.give(buffer_with_room(room));
    const std::vector<float> lent = buffers.take(c.wanted);
    EXPECT_TRUE(lent.empty());
    EXPECT_EQ(lent.capacity(), c.room);
  }
}

TEST(TrackBuffers, KeepsAtMostSixteenAndFreesThemOnRelease) {
  TrackBuffers buffers;
  for (std::size_t i = 1; i <= TrackBuffers::kMostKept + 2; ++i) {
    buffers.give(buffer_with_room(i * 100));
  }
  // The two with the least room went.
  std::size_t expected = 0;
  for (std::size_t i = 3; i <= TrackBuffers::kMostKept + 2; ++i) expected += i * 100;
  EXPECT_EQ(buffers.kept_bytes(), expected * sizeof(float));
  EXPECT_EQ(buffers.take(100).capacity(), 300u);

  buffers.give(std::vector<float>());  // no memory: nothing to keep
  // Files read whole are kept apart from the samples, at most kMostKeptBytes of them.
  const std::size_t samples_kept = buffers.kept_bytes();
  for (std::size_t i = 1; i <= TrackBuffers::kMostKeptBytes + 1; ++i) {
    std::vector<std::uint8_t> file;
    file.reserve(i * 1000);
    buffers.give_bytes(std::move(file));
  }
  std::size_t bytes_expected = 0;
  for (std::size_t i = 2; i <= TrackBuffers::kMostKeptBytes + 1; ++i) bytes_expected += i * 1000;
  EXPECT_EQ(buffers.kept_bytes(), samples_kept + bytes_expected);
  EXPECT_EQ(buffers.take_bytes(2500).capacity(), 3000u);
  EXPECT_EQ(buffers.take(100).capacity(), 400u);
  buffers.release();
  EXPECT_EQ(buffers.kept_bytes(), 0u);
  EXPECT_EQ(buffers.take(0).capacity(), 0u);
}

TEST(TrackBuffers, ALentBufferComesBackWhenItsHolderEnds) {
  TrackBuffers buffers;
  buffers.give(buffer_with_room(5000));
  {
    LentSamples lent(&buffers, 4000);
    EXPECT_EQ(buffers.kept_bytes(), 0u);
    lent->assign(4500, 1.0f);
    LentSamples moved = std::move(lent);
    EXPECT_EQ(moved->size(), 4500u);
  }
  EXPECT_EQ(buffers.kept_bytes(), 5000 * sizeof(float));
  // Without a lender the buffer is the holder's own, and starts empty.
  LentSamples alone(nullptr, 4000);
  EXPECT_EQ(alone->capacity(), 0u);
}

TEST(TrackBuffers, CallsTakeAndGiveAtOnce) {
  TrackBuffers buffers;
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&buffers, t] {
        for (int round = 0; round < kRounds; ++round) {
          const auto wanted = static_cast<std::size_t>(1000 + 100 * ((t + round) % 7));
          LentSamples lent(&buffers, wanted);
          lent->assign(wanted, static_cast<float>(t));
          for (const float sample : *lent) ASSERT_EQ(sample, static_cast<float>(t));
        }
      });
    }
  }
  EXPECT_LE(buffers.kept_bytes(), kThreads * 1600 * sizeof(float) * 2);
  EXPECT_GT(buffers.kept_bytes(), 0u);
}

}  // namespace
}  // namespace corvantis::processor
