// A track longer than a call holds whole is rendered from a read of its source per pass: the
// same output and record as the render of the track held whole, and no whole-track buffer.

#include <atomic>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/processor/track_buffers.hpp"
#include "corvantis/test_support/lying_lengths.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "gained_stream.hpp"
#include "limited_stream.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using audio_core::ProcessingPlan;
using test_support::TempDir;

// `seconds` of loud stereo pink noise, clipped at full scale (or of a 220 Hz square wave,
// whose edges a lossy codec overshoots), with a title, in the format of `file`'s extension.
bool make_noise(const fs::path& file, bool square = false, int seconds = 2) {
  const fs::path wav = file.parent_path() / ("plain-" + file.filename().string() + ".wav");
  std::vector<std::string> sox{"sox", "-R", "-n", "-r",         "44100", "-c",
                               "2",   "-b", "16", wav.string(), "synth", std::to_string(seconds)};
  if (square) {
    sox.insert(sox.end(), {"square", "220", "vol", "0.5"});
  } else {
    sox.insert(sox.end(), {"pinknoise", "gain", "8"});
  }
  if (!test_support::run_or_fail(sox)) return false;
  std::vector<std::string> arguments{"-metadata", "title=Night Drive"};
  const std::string extension = file.extension().string();
  if (extension == ".mp3") {
    arguments.insert(arguments.end(), {"-c:a", "libmp3lame", "-b:a", "192k"});
  } else if (extension == ".m4a") {
    arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "192k"});
  } else if (extension == ".wav") {
    arguments.insert(arguments.end(), {"-c:a", "pcm_s16le"});
  }
  const bool converted = test_support::ffmpeg_convert(wav, file, arguments);
  fs::remove(wav);
  return converted;
}

std::string sha256(const fs::path& file) {
  auto digest = media_io::sha256_file_fingerprint(file);
  return digest ? *digest : std::string("unreadable");
}

// The plan's gain: louder than the ceiling allows under MatchTarget (the limiter takes the
// peaks), else 4 dB quieter; or, with `peak_at_ceiling`, the gain that lifts the source's true
// peak to the ceiling (a lossy codec overshoots it, and compensation passes follow).
ProcessingPlan plan_for(const fs::path& destination, ProcessingPath path, ProcessingMode mode,
                        std::optional<double> peak_at_ceiling_gain_db = std::nullopt) {
  ProcessingPlan plan;
  plan.source_file_id = "file_000000000000";
  plan.target_lufs = -9.0;
  plan.true_peak_ceiling_dbtp = -1.0;
  plan.mode = mode;
  plan.selected_path = path;
  plan.re_encoding_required = true;
  plan.requested_gain_db = mode == ProcessingMode::MatchTarget ? 6.0 : -4.0;
  plan.gain_achievable_without_limiting_db = mode == ProcessingMode::MatchTarget ? -2.0 : -4.0;
  if (peak_at_ceiling_gain_db) {
    plan.requested_gain_db = *peak_at_ceiling_gain_db;
    plan.gain_achievable_without_limiting_db = *peak_at_ceiling_gain_db;
  }
  plan.applied_gain_db = plan.requested_gain_db;
  plan.destination_path = destination.string();
  return plan;
}

struct OutputKind {
  const char* source;  // also the output's name
  ProcessingPath path;
};

const OutputKind kOutputKinds[] = {
    {"a.wav", ProcessingPath::PcmRewrite},
    {"a.flac", ProcessingPath::LosslessReencode},
    {"a.mp3", ProcessingPath::LossyReencode},
    {"a.m4a", ProcessingPath::LossyReencode},
};

TEST(ProcessTrackReadPerPass, WritesTheOutputAndRecordOfTheTrackHeldWhole) {
  struct Case {
    ProcessingMode mode;
    unsigned max_threads;
    bool peak_at_ceiling;
  };
  const Case cases[] = {
      {ProcessingMode::PreserveDynamics, 0, false}, {ProcessingMode::MatchTarget, 0, false},
      {ProcessingMode::PreserveDynamics, 1, false}, {ProcessingMode::PreserveDynamics, 0, true},
      {ProcessingMode::MatchTarget, 0, true},
  };
  // Renders whose lossy output overshot the ceiling, for each mode.
  int compensated[2] = {0, 0};
  TempDir dir;
  for (const OutputKind& kind : kOutputKinds) {
    const fs::path noise = dir.path() / kind.source;
    const fs::path square = dir.path() / ("square-" + std::string(kind.source));
    ASSERT_TRUE(make_noise(noise) && make_noise(square, true)) << kind.source;
    const auto analysis = analyzer::analyze_file(square);
    ASSERT_TRUE(analysis && analysis->true_peak_dbtp);
    const double peak_at_ceiling_gain_db = -1.0 - *analysis->true_peak_dbtp;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.source) +
                   (c.mode == ProcessingMode::MatchTarget ? " MatchTarget" : " PreserveDynamics") +
                   " threads " + std::to_string(c.max_threads) +
                   (c.peak_at_ceiling ? " square wave peaking at the ceiling" : " noise"));
      std::optional<double> gain_db;
      if (c.peak_at_ceiling) gain_db = peak_at_ceiling_gain_db;
      const fs::path source = c.peak_at_ceiling ? square : noise;
      const fs::path held = dir.path() / "held" / kind.source;
      const fs::path streamed = dir.path() / "streamed" / kind.source;
      ProcessOptions options;
      options.max_threads = c.max_threads;
      auto held_record = process_track(plan_for(held, kind.path, c.mode, gain_db), source.string(),
                                       nullptr, options);
      options.most_held_samples = 1;
      auto streamed_record = process_track(plan_for(streamed, kind.path, c.mode, gain_db),
                                           source.string(), nullptr, options);
      if (!held_record && c.peak_at_ceiling && kind.path == ProcessingPath::LossyReencode) {
        // The codec's overshoot outgrew what the compensation passes take off (it follows
        // where its frames fall on the square wave): the streamed render says the same.
        ASSERT_FALSE(streamed_record);
        EXPECT_EQ(streamed_record.error().to_string(), held_record.error().to_string());
        fs::remove(held);
        fs::remove(streamed);
        continue;
      }
      ASSERT_TRUE(held_record) << held_record.error().to_string();
      ASSERT_TRUE(streamed_record) << streamed_record.error().to_string();
      EXPECT_EQ(sha256(streamed), sha256(held));
      EXPECT_EQ(*streamed_record, *held_record)
          << audio_core::output_verification_to_json(*streamed_record) << "\n"
          << audio_core::output_verification_to_json(*held_record);
      for (const std::string& warning : held_record->warnings) {
        compensated[static_cast<int>(c.mode)] +=
            warning.starts_with("CODEC_OVERSHOOT_COMPENSATED") ? 1 : 0;
      }
      fs::remove(held);
      fs::remove(streamed);
    }
  }
  // A lossy output overshot the ceiling: compensation passes were read again too.
  EXPECT_GT(compensated[static_cast<int>(ProcessingMode::PreserveDynamics)], 0);
  EXPECT_GT(compensated[static_cast<int>(ProcessingMode::MatchTarget)], 0);
}

// A source that states no length it could hold (a FLAC written to a pipe states none, an MP3
// header may count more frames than the file can hold) is decoded to be held, and read again
// for each pass once it outgrows what the call holds: the output and record of the held track,
// whether an encoder was already taking the samples as they arrived or not.
TEST(ProcessTrackReadPerPass, ATrackWithoutABelievableLengthIsReadPerPassOnceItOutgrowsTheHeld) {
  struct Case {
    const char* source;
    ProcessingPath path;
    ProcessingMode mode;
  };
  const Case cases[] = {
      {"piped.flac", ProcessingPath::LosslessReencode, ProcessingMode::PreserveDynamics},
      {"piped.flac", ProcessingPath::LosslessReencode, ProcessingMode::MatchTarget},
      {"lying.mp3", ProcessingPath::LossyReencode, ProcessingMode::PreserveDynamics},
      {"lying.mp3", ProcessingPath::LossyReencode, ProcessingMode::MatchTarget},
  };
  TempDir dir;
  const fs::path flac = dir.path() / "a.flac";
  const fs::path mp3 = dir.path() / "a.mp3";
  ASSERT_TRUE(make_noise(flac) && make_noise(mp3));
  ASSERT_TRUE(
      test_support::run_or_fail({"sh", "-c",
                                 "ffmpeg -v error -i '" + flac.string() + "' -f flac pipe:1 > '" +
                                     (dir.path() / "piped.flac").string() + "'"}));
  const auto lie = test_support::lying_lengths_for("mp3");
  ASSERT_FALSE(lie.empty());
  const auto lying = lie.front().apply(test_support::read_file(mp3));
  ASSERT_TRUE(lying.has_value());
  test_support::write_file(dir.path() / "lying.mp3", *lying);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) +
                 (c.mode == ProcessingMode::MatchTarget ? " MatchTarget" : " PreserveDynamics"));
    const fs::path source = dir.path() / c.source;
    const fs::path held = dir.path() / "held" / c.source;
    const fs::path outgrown = dir.path() / "outgrown" / c.source;
    auto held_record = process_track(plan_for(held, c.path, c.mode), source.string());
    ASSERT_TRUE(held_record) << held_record.error().to_string();
    TrackBuffers buffers;
    ProcessOptions options;
    options.buffers = &buffers;
    options.most_held_samples = 2 * 44100;  // one second of the two
    auto outgrown_record =
        process_track(plan_for(outgrown, c.path, c.mode), source.string(), nullptr, options);
    ASSERT_TRUE(outgrown_record) << outgrown_record.error().to_string();
    EXPECT_EQ(sha256(outgrown), sha256(held));
    EXPECT_EQ(*outgrown_record, *held_record)
        << audio_core::output_verification_to_json(*outgrown_record) << "\n"
        << audio_core::output_verification_to_json(*held_record);
    // The buffer the held decode started in came back; nothing is left beside the output.
    EXPECT_GT(buffers.kept_bytes(), 0u);
    EXPECT_EQ(test_support::temporary_outputs(dir.path() / "outgrown"), std::vector<std::string>{});
    fs::remove(held);
    fs::remove(outgrown);
  }
}

TEST(ProcessTrackReadPerPass, BorrowsNoWholeTrackBuffer) {
  TempDir dir;
  for (const OutputKind& kind : kOutputKinds) {
    const fs::path source = dir.path() / kind.source;
    ASSERT_TRUE(make_noise(source)) << kind.source;
    for (const ProcessingMode mode :
         {ProcessingMode::PreserveDynamics, ProcessingMode::MatchTarget}) {
      SCOPED_TRACE(std::string(kind.source) +
                   (mode == ProcessingMode::MatchTarget ? " MatchTarget" : " PreserveDynamics"));
      TrackBuffers buffers;
      ProcessOptions options;
      options.buffers = &buffers;
      options.most_held_samples = 1;
      const fs::path output = dir.path() / "out" / kind.source;
      auto record =
          process_track(plan_for(output, kind.path, mode), source.string(), nullptr, options);
      ASSERT_TRUE(record) << record.error().to_string();
      // Every buffer a call borrows comes back to the lender when it ends.
      EXPECT_EQ(buffers.kept_bytes(), 0u);
      // The limiter's input went to a file without a name: nothing is left beside the output.
      EXPECT_EQ(test_support::temporary_outputs(dir.path()), std::vector<std::string>{});
      fs::remove(output);
    }
  }
}

TEST(ProcessTrackReadPerPass, ACancelWhileTheOutputIsWrittenLeavesNothing) {
  TempDir dir;
  for (const OutputKind& kind : kOutputKinds) {
    const fs::path source = dir.path() / kind.source;
    ASSERT_TRUE(make_noise(source, false, 60)) << kind.source;
    for (const ProcessingMode mode :
         {ProcessingMode::PreserveDynamics, ProcessingMode::MatchTarget}) {
      SCOPED_TRACE(std::string(kind.source) +
                   (mode == ProcessingMode::MatchTarget ? " MatchTarget" : " PreserveDynamics"));
      const fs::path folder = dir.path() / "out";
      const fs::path output = folder / kind.source;
      ProcessOptions options;
      options.most_held_samples = 1;
      std::atomic<bool> cancel{false};
      // A write faster than the look below would otherwise reach the commit unseen: the call
      // then waits there, its temporary output whole, until the cancel is raised.
      options.before_commit = [&](const audio_core::OutputVerification&) {
        test_support::eventually([&] { return cancel.load(); });
      };
      std::optional<Result<audio_core::OutputVerification>> result;
      std::thread call([&] {
        result =
            process_track(plan_for(output, kind.path, mode), source.string(), &cancel, options);
      });
      // Raised once the temporary output has samples in it.
      const bool writing = test_support::eventually([&] {
        for (const std::string& name : test_support::temporary_outputs(dir.path())) {
          std::error_code unknown;
          if (fs::file_size(dir.path() / name, unknown) > 4096 && !unknown) return true;
        }
        return false;
      });
      cancel.store(true);
      call.join();
      EXPECT_TRUE(writing);
      ASSERT_TRUE(result && !*result);
      EXPECT_EQ((*result).error().kind(), ProcessorError::Kind::Cancelled);
      EXPECT_EQ(test_support::temporary_outputs(dir.path()), std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

std::vector<float> noise(std::size_t samples, float amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> v(samples);
  for (float& x : v) x = dist(rng);
  return v;
}

bool same_bits(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  }
  return true;
}

// Reads `produce` from `offset` to its end, `piece` samples at a time.
template <typename Producer>
std::vector<float> read_from(Producer& producer, std::size_t offset, std::size_t piece) {
  const std::atomic<bool> never{false};
  std::vector<float> read(piece);
  std::vector<float> all;
  for (;;) {
    const std::size_t count = producer.produce(offset + all.size(), read, never);
    all.insert(all.end(), read.begin(), read.begin() + static_cast<std::ptrdiff_t>(count));
    if (count < piece) return all;
  }
}

TEST(ProcessTrackReadPerPass, LimitedStreamGivesTheLimitersOutputAndStatistics) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    double ceiling_linear;
    std::uint64_t lookahead_frames;
    double release;
    std::vector<float> input;
  };
  const Case cases[] = {
      {"stereo, heavy limiting over many blocks", 2, 0.5, 221, 0.9995, noise(2 * 90000, 1.0f, 1)},
      {"stereo, light limiting over many blocks", 2, 0.5, 221, 0.9995, noise(2 * 90000, 0.52f, 2)},
      {"fast release leaves peaks for the trim", 1, 0.5, 8, 0.3, noise(6000, 1.0f, 14)},
      {"under the ceiling", 2, 0.99, 221, 0.9995, noise(2 * 3000, 0.25f, 15)},
  };
  int trimmed_cases = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TruePeakLimiter settings;
    settings.channels = c.channels;
    settings.sample_rate = 44100;
    settings.ceiling_linear = c.ceiling_linear;
    settings.lookahead_frames = c.lookahead_frames;
    settings.release_coefficient = c.release;
    TruePeakLimiter expected_settings = settings;
    auto expected = apply_true_peak_limiter(expected_settings, c.input);
    ASSERT_TRUE(expected);
    TruePeakLimiter stepped = settings;
    auto trim = limit_frames(stepped, c.input, [](std::span<const float>) {});
    ASSERT_TRUE(trim);
    const bool trimmed = *trim != 1.0f;
    trimmed_cases += trimmed ? 1 : 0;

    detail::LimitedStream untrimmed(c.input, settings, std::nullopt, std::nullopt, nullptr);
    const std::vector<float> first = read_from(untrimmed, 0, 1000);
    ASSERT_FALSE(untrimmed.failure());
    ASSERT_EQ(untrimmed.trim_needed().has_value(), trimmed);
    if (!trimmed) {
      EXPECT_TRUE(same_bits(first, *expected));
      EXPECT_EQ(untrimmed.settings(), expected_settings);
    }
    // Read again with the trim the first run found; a reader that starts again from the start
    // halfway (an encoder's second attempt) gets the same.
    detail::LimitedStream again(c.input, settings, untrimmed.trim_needed(), std::nullopt, nullptr);
    std::vector<float> piece(5000);
    const std::atomic<bool> never{false};
    ASSERT_EQ(again.produce(0, piece, never), piece.size());
    const std::vector<float> second = read_from(again, 0, 333);
    EXPECT_TRUE(same_bits(second, *expected));
    EXPECT_FALSE(again.trim_needed());
    EXPECT_TRUE(again.read_whole());
    EXPECT_EQ(again.settings(), expected_settings);
  }
  // Both kinds of run were read.
  EXPECT_GT(trimmed_cases, 0);
  EXPECT_LT(trimmed_cases, static_cast<int>(std::size(cases)));
}

TEST(ProcessTrackReadPerPass, GainedStreamStartsAgainForAnEarlierOffset) {
  TempDir dir;
  const fs::path source = dir.path() / "a.mp3";
  ASSERT_TRUE(make_noise(source));
  const float gain = 0.5f;
  const float attenuation = 0.9f;
  detail::GainedStream stream({source, gain, attenuation, true, nullptr});
  const std::vector<float> whole = read_from(stream, 0, 4096);
  ASSERT_FALSE(stream.failure());
  ASSERT_TRUE(stream.total_samples());
  EXPECT_EQ(*stream.total_samples(), whole.size());
  EXPECT_GT(whole.size(), 2u * 44100u);
  // Decoded again from the start, and from an offset: the very same samples.
  EXPECT_TRUE(same_bits(read_from(stream, 0, 1000), whole));
  EXPECT_TRUE(
      same_bits(read_from(stream, 12345, 999), std::span<const float>(whole).subspan(12345)));
}

}  // namespace
}  // namespace corvantis::processor
