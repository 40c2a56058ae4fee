// What the writer thread feeds an encoder, read back from the pipe: the silent lead-in, then
// the pieces of the samples in order (a pause as silence), from samples held whole or made on
// demand; all of them when they end before the first piece.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/streamed_samples.hpp"
#include "ffmpeg/ffmpeg_encode.hpp"

namespace corvantis::media_io::detail {
namespace {

using Piece = SampleSource::Piece;
constexpr std::size_t kOpen = std::numeric_limits<std::size_t>::max();

// The samples `source` feeds, as the pipe carries them, with what the writer counted.
std::vector<float> fed_through_pipe(const SampleSource& source, FedSamples& fed) {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]);
  const std::atomic<bool> stop{false};
  // The samples here fit in the pipe whole: the writer never waits for the reader.
  EXPECT_FALSE(feed_ffmpeg_stdin(source, UniqueFd(ends[1]), stop, {}, 0, &fed));
  std::vector<float> out;
  float sample = 0.0f;
  while (::read(read_end.get(), &sample, sizeof sample) == sizeof sample) out.push_back(sample);
  return out;
}

// The samples 0, 1, 2, ... as floats.
std::vector<float> counting(std::size_t count) {
  std::vector<float> samples(count);
  std::iota(samples.begin(), samples.end(), 0.0f);
  return samples;
}

// [begin, end) of the counting samples, then `zeros` of silence.
std::vector<float> run(std::size_t begin, std::size_t end, std::size_t zeros = 0) {
  std::vector<float> out;
  for (std::size_t i = begin; i < end; ++i) out.push_back(static_cast<float>(i));
  out.insert(out.end(), zeros, 0.0f);
  return out;
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(PipeFeed, FeedsTheLeadInThenThePiecesInOrder) {
  const std::vector<float> samples = counting(100);
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::size_t lead_in = 0;
    std::size_t heard_end = kOpen;
    std::vector<float> expected;
    std::uint64_t past_heard_end = 0;
  };
  const Case cases[] = {
      // name, pieces, lead-in, heard end, samples fed, of them past the heard end
      {"all", {Piece{}}, 0, kOpen, run(0, 100)},
      {"a range with a gap",
       {{10, 20, 0}, {30, kOpen, 0}},
       0,
       kOpen,
       joined({run(10, 20), run(30, 100)})},
      {"two pieces with a pause between, after a lead-in",
       {{10, 20, 0}, {0, 0, 4}, {30, 36, 0}},
       3,
       kOpen,
       joined({run(0, 0, 3), run(10, 20, 4), run(30, 36)})},
      {"a trailing pause", {{90, kOpen, 0}, {0, 0, 2}}, 0, kOpen, run(90, 100, 2)},
      {"fed past the heard end", {{10, 40, 0}}, 0, 32, run(10, 40), 8},
      {"a piece past the samples' end still gives the pause before it",
       {{95, 100, 0}, {0, 0, 3}, {120, 130, 0}},
       0,
       kOpen,
       run(95, 100, 3)},
      {"samples that end before the first piece play whole", {{150, 160, 0}}, 0, 155, run(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool on_demand : {false, true}) {
      SCOPED_TRACE(on_demand ? "made on demand" : "held whole");
      const StreamedSamples produced(
          [&samples](std::size_t offset, std::span<float> out, const std::atomic<bool>&) {
            const std::size_t count =
                offset < samples.size() ? std::min(out.size(), samples.size() - offset) : 0;
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
            return count;
          });
      SampleSource source;
      if (on_demand) {
        source.streamed = &produced;
      } else {
        source.whole = samples;
      }
      source.pieces = c.pieces;
      source.lead_in_silence = c.lead_in;
      source.heard_end = c.heard_end;
      FedSamples fed;
      EXPECT_EQ(fed_through_pipe(source, fed), c.expected);
      EXPECT_EQ(fed.samples, c.expected.size());
      EXPECT_EQ(fed.past_heard_end, c.past_heard_end);
    }
  }
}

}  // namespace
}  // namespace corvantis::media_io::detail
