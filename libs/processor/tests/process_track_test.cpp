/*
 * Runs process_track end to end on real files made with ffmpeg. Each test renders a source through
 * one processing path and checks the returned verification record against the files on disk:
 * fingerprints, loudness, lengths and permissions, with no ".tmp." file left behind.
 * detail::process_track_observed takes a step observer called at each ProcessStep and an optional
 * encode override. The tests use these to raise the cancel flag, change files, or hold a run
 * partway through. ProcessOptions::before_commit gets the record just before the rename. Sources
 * are hashed before and after to show the run leaves them unchanged.
 */
#include "corvantis/processor/process_track.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/mp3_gain.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/render.hpp"
#include "corvantis/test_support/heard_audio.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "folder_lock_holder.hpp"
#include "process_steps.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::CheckStatus;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using audio_core::ProcessingPlan;
using detail::ProcessStep;
using test_support::TempDir;

// A two-second 997 Hz stereo tone at `level_dbfs` with a title and an artist, in the
// format of `file`'s extension.
bool make_source(const fs::path& file, double level_dbfs, double seconds = 2.0) {
  // The plain tone gets a derived name beside the target, so a .wav target is never both ffmpeg's
  // input and its output.
  const fs::path wav = file.parent_path() / ("plain-" + file.filename().string() + ".wav");
  if (!test_support::make_tone(wav, seconds, 997.0, level_dbfs, 44100, 2)) return false;
  std::vector<std::string> arguments{"-metadata", "title=Night Drive", "-metadata",
                                     "artist=Test Artist"};
  // Only mp3, m4a and wav get explicit encoder options; any other extension, such as .flac, takes
  // ffmpeg's default for the format it names.
  const std::string extension = fs::path(file).extension().string();
  if (extension == ".mp3" || extension == ".MP3") {
    arguments.insert(arguments.end(), {"-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"});
  } else if (extension == ".m4a") {
    arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "192k"});
  } else if (extension == ".wav") {
    arguments.insert(arguments.end(), {"-c:a", "pcm_s16le"});
  }
  const bool converted = test_support::ffmpeg_convert(wav, file, arguments);
  // The intermediate is removed whether or not the conversion worked.
  fs::remove(wav);
  return converted;
}

std::string sha256(const fs::path& file) {
  auto digest = media_io::sha256_file_fingerprint(file);
  // A file that cannot be read gives a fixed text instead of an error, so the EXPECT_EQ
  // comparisons still run when a file is missing.
  return digest ? *digest : std::string("unreadable");
}

// Temporary files of any kind that a run left in `folder`.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  // A missing folder yields no names, so a check on a folder the run never made passes.
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Only the ".tmp." infix counts; make_source's plain-*.wav intermediates and the sources
    // themselves are never reported.
    if (name.find(".tmp.") != std::string::npos) found.push_back(name);
  }
  return found;
}

mode_t current_umask() {
  // umask can only be read by setting it, so a placeholder mask is set and the old one restored at
  // once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

ProcessingPlan make_plan(const fs::path& destination, ProcessingPath path, double gain_db,
                         ProcessingMode mode = ProcessingMode::PreserveDynamics) {
  // All three gains are equal, so no limiter is called for unless a test lowers
  // gain_achievable_without_limiting_db. The -1 ceiling is the one that appears in the true-peak
  // error text.
  ProcessingPlan plan;
  plan.source_file_id = "file_000000000000";
  plan.target_lufs = -14.0;
  plan.true_peak_ceiling_dbtp = -1.0;
  plan.mode = mode;
  plan.requested_gain_db = gain_db;
  plan.gain_achievable_without_limiting_db = gain_db;
  plan.applied_gain_db = gain_db;
  plan.selected_path = path;
  // Only the frame-gain path is marked as keeping the encoded stream.
  plan.re_encoding_required = path != ProcessingPath::LossyFrameGain;
  plan.destination_path = destination.string();
  return plan;
}

double representative_lufs(const fs::path& file) {
  auto analysis = analyzer::analyze_file(file);
  // NaN for a failed or unmeasurable analysis makes any EXPECT_NEAR on the value fail.
  if (!analysis || !analysis->representative_dj_lufs) return NAN;
  return *analysis->representative_dj_lufs;
}

TEST(ProcessTrack, RendersVerifiesAndCommitsEveryOutputKind) {
  struct Case {
    const char* name;
    const char* source;
    const char* destination;  // relative to the output folder, which does not exist yet
    ProcessingPath path;
    ProcessingMode mode;
    double level_dbfs;
    double gain_db;
    double expected_gain_db;  // level change of the output
    const char* method;
    // False for the lossy re-encode, whose output is not held to the source's frame count.
    bool same_frame_count;
  };
  // The mp3 rows ask for exactly three steps (4.5154499349 is 3 × 1.5051499783) and for -1.6 dB.
  // The second is expected to come out as one whole step down, -1.505 dB.
  const Case cases[] = {
      {"wav", "a.wav", "a.wav", ProcessingPath::PcmRewrite, ProcessingMode::PreserveDynamics, -20.0,
       6.0, 6.0, "PcmConstantGain", true},
      {"flac", "a.flac", "deeper/a.flac", ProcessingPath::LosslessReencode,
       ProcessingMode::PreserveDynamics, -20.0, -3.0, -3.0, "LosslessReencode", true},
      {"mp3 frame gain", "a.mp3", "a.mp3", ProcessingPath::LossyFrameGain,
       ProcessingMode::PreserveDynamics, -20.0, 4.5154499349, 3 * 1.5051499783,
       "LosslessMp3FrameGain", true},
      {"MP3 frame gain in capitals", "B.MP3", "B.MP3", ProcessingPath::LossyFrameGain,
       ProcessingMode::PreserveDynamics, -20.0, -1.6, -1.5051499783, "LosslessMp3FrameGain", true},
      {"m4a", "a.m4a", "a.m4a", ProcessingPath::LossyReencode, ProcessingMode::PreserveDynamics,
       -20.0, 3.0, 3.0, "LossyReencode", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path source = dir / c.source;
    ASSERT_TRUE(make_source(source, c.level_dbfs));
    const std::string source_digest = sha256(source);
    // The out folder does not exist yet, and the flac row nests it a level deeper, so the run must
    // create the folders itself.
    const fs::path destination = dir.path() / "out" / c.destination;

    const ProcessingPlan plan = make_plan(destination, c.path, c.gain_db, c.mode);
    std::atomic<bool> cancel{false};
    auto result = process_track_entry(plan, source.string(), &cancel);
    ASSERT_THAT(result, test_support::IsOk());

    // The source digest must be unchanged, and the record's fingerprints must match the digests of
    // the files as they are after the run.
    EXPECT_EQ(sha256(source), source_digest);
    EXPECT_EQ(result->source_fingerprint, source_digest);
    ASSERT_TRUE(fs::exists(destination));
    EXPECT_EQ(result->output_fingerprint, sha256(destination));
    EXPECT_TRUE(leftovers(destination.parent_path()).empty());
    EXPECT_TRUE(leftovers(dir.path()).empty());
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    // The committed file must carry the mode of a newly created file under the current umask: 0666
    // less the mask.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~current_umask());

    EXPECT_EQ(result->actual_processing_method, c.method);
    // The level change is measured with the analyzer on both files and checked within 0.1 dB. The
    // record's own output loudness must match a fresh analysis to 1e-9.
    EXPECT_NEAR(representative_lufs(destination) - representative_lufs(source), c.expected_gain_db,
                0.1);
    ASSERT_TRUE(result->output_representative_dj_lufs.has_value());
    EXPECT_NEAR(*result->output_representative_dj_lufs, representative_lufs(destination), 1e-9);
    EXPECT_GT(result->sample_duration_source, 0u);
    if (c.same_frame_count) {
      EXPECT_EQ(result->sample_duration_output, result->sample_duration_source);
      EXPECT_EQ(result->frame_count_match, CheckStatus::Passed);
    }
    EXPECT_TRUE(result->metadata_verified);
    EXPECT_EQ(result->output_decodable, CheckStatus::Passed);
    EXPECT_EQ(result->true_peak_compliant, CheckStatus::Passed);
    EXPECT_EQ(result->engine_version, "corvantis-processor 1.4.1");
    const bool frame_gain = c.path == ProcessingPath::LossyFrameGain;
    // The frame-gain note must appear on exactly the frame-gain rows.
    const bool noted = std::find(result->warnings.begin(), result->warnings.end(),
                                 "Lossless bitstream frame gain applied without re-encoding.") !=
                       result->warnings.end();
    EXPECT_EQ(noted, frame_gain);
  }
}

// The frame gain's output holds the source's own stream, only its gain fields changed: its
// record gives the source's length as players hear it (as ffmpeg decodes it, less the delay and
// padding the LAME header states) for both, and never a discrepancy, also where a count of the
// frame headers and a decode would disagree (a partial frame at the end, which the decoder turns
// into a whole one, a frame cut short, a second stream joined on). A source whose decode passes
// over a broken packet is told damaged, its lengths still agreeing.
TEST(ProcessTrack, AFrameGainRecordGivesTheSourcesHeardLengthForBoth) {
  const struct {
    const char* what;
    std::size_t appended_bytes;  // of the first frame, after the last
    std::size_t cut_bytes;       // off the end
    bool joined;                 // a second MP3's frames appended
    bool damaged;                // its decoder passes over a packet
  } cases[] = {
      {"whole frames", 0, 0, false, false},
      {"a trailing partial frame", 300, 0, false, false},
      {"a last frame cut short", 0, 300, false, false},
      {"a second stream joined on", 0, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path source = dir / "a.mp3";
    ASSERT_TRUE(make_source(source, -20.0, 1.0));
    // The source's bytes are rebuilt in memory and written back over it before the run.
    std::string bytes = test_support::read_file(source);
    std::ifstream stream(source, std::ios::binary);
    // Offset of the first MPEG frame past any ID3v2 tags. Appended bytes are copied from here, so
    // the trailing partial frame begins with a real frame header.
    const std::size_t audio_start = media_io::skip_id3v2_tags(stream).value();
    if (c.joined) {
      // Joined whole, its tags in the middle: its decoder loses the frame the tags break.
      const fs::path second = dir / "b.mp3";
      ASSERT_TRUE(make_source(second, -14.0, 0.5));
      bytes += test_support::read_file(second);
    }
    // Cut first, then append: 300 bytes cut from the end shorten the last frame, and 300 bytes
    // appended from the first frame form a partial frame after it.
    bytes =
        bytes.substr(0, bytes.size() - c.cut_bytes) + bytes.substr(audio_start, c.appended_bytes);
    test_support::write_file(source, bytes);
    // The number of frames ffmpeg decodes from the altered source; every row expects this length
    // for both source and output.
    const std::uint64_t heard_frames = test_support::decoded_by_ffmpeg(source).size();

    auto result = process_track(
        make_plan(dir / "out" / "a.mp3", ProcessingPath::LossyFrameGain, 3.0), source.string());
    ASSERT_THAT(result, test_support::IsOk());
    EXPECT_EQ(result->sample_duration_source, heard_frames);
    EXPECT_EQ(result->sample_duration_output,
              test_support::decoded_by_ffmpeg(dir / "out" / "a.mp3").size());
    EXPECT_EQ(result->sample_duration_output, result->sample_duration_source);
    // Only the joined stream, whose decode skips a packet, lowers the check to PassedWithWarnings.
    EXPECT_EQ(result->frame_count_match,
              c.damaged ? CheckStatus::PassedWithWarnings : CheckStatus::Passed);
    bool told_damaged = false;
    for (const std::string& warning : result->warnings) {
      EXPECT_FALSE(warning.starts_with("Sample duration discrepancy")) << warning;
      told_damaged = told_damaged || warning.starts_with("Damaged source: ");
    }
    EXPECT_EQ(told_damaged, c.damaged);
  }
}

TEST(ProcessTrack, LossyReencodeWithTheLimiterStaysUnderTheCeiling) {
  TempDir dir;
  const fs::path source = dir / "loud.mp3";
  ASSERT_TRUE(make_source(source, -6.0));
  const std::string source_digest = sha256(source);
  const fs::path destination = dir / "out.mp3";
  // MatchTarget asks 8 dB while only 4 is allowed, so the run must limit rather than refuse, and
  // report PcmGainWithTruePeakLimiter instead of LossyReencode.
  ProcessingPlan plan =
      make_plan(destination, ProcessingPath::LossyReencode, 8.0, ProcessingMode::MatchTarget);
  plan.gain_achievable_without_limiting_db = 4.0;

  auto result = process_track(plan, source.string());
  ASSERT_THAT(result, test_support::IsOk());
  EXPECT_EQ(result->actual_processing_method, "PcmGainWithTruePeakLimiter");
  ASSERT_TRUE(result->output_true_peak_dbtp.has_value());
  // The allowed slack is 0.05 dB above the -1 ceiling.
  EXPECT_LE(*result->output_true_peak_dbtp, -1.0 + 0.05);
  bool limiter_noted = false;
  for (const auto& warning : result->warnings) {
    // The warning ends in a measured reduction, so only its opening words are matched.
    limiter_noted |=
        warning.starts_with("True-peak lookahead limiter applied with max gain reduction of ");
  }
  EXPECT_TRUE(limiter_noted);
  EXPECT_NE(std::find(result->warnings.begin(), result->warnings.end(),
                      "Lossy audio format was re-encoded; original dynamics preserved."),
            result->warnings.end());
  EXPECT_EQ(sha256(source), source_digest);
  EXPECT_EQ(result->output_fingerprint, sha256(destination));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// The compensation rule inside a whole run, whatever the local encoder does: the first
// measurement is scripted, every encode is real.
TEST(ProcessTrack, CodecOvershootIsCompensatedByEncodingAgain) {
  struct Case {
    const char* name;
    double first_peak_dbtp;                // what the first measurement reports
    std::optional<double> attenuation_db;  // of the second encode, none: no second encode
    std::vector<std::string> warnings;     // CODEC_OVERSHOOT_ warnings of the result
  };
  // -0.96 is 0.04 dB over the -1 ceiling and is accepted without another encode. -0.80 is 0.20 dB
  // over, which makes the run encode again 0.45 dB quieter and say so.
  const Case cases[] = {
      {"overshoot", -0.80, 0.45, {"CODEC_OVERSHOOT_COMPENSATED:0.45dB"}},
      {"within the tolerance", -0.96, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path source = dir / "quiet.m4a";
    ASSERT_TRUE(make_source(source, -20.0, 1.0));
    const std::string source_digest = sha256(source);
    const fs::path destination = dir / "out.m4a";

    std::vector<std::vector<float>> encoded;
    std::optional<double> last_real_peak;
    // Wraps the real encode-and-measure step. Every buffer handed to it is kept, the real encoder
    // runs, and only the first measurement's peak is replaced with the row's value.
    const detail::EncodeStepOverride script =
        [&](std::span<const float> samples,
            const detail::EncodeAndMeasureStep& real) -> Result<detail::MeasuredOutput> {
      encoded.emplace_back(samples.begin(), samples.end());
      auto measured = real(samples);
      // An encoder failure is passed on unchanged.
      if (!measured) return measured;
      last_real_peak = measured->analysis.true_peak_dbtp;
      if (encoded.size() == 1) measured->analysis.true_peak_dbtp = c.first_peak_dbtp;
      return measured;
    };
    // No cancel flag, and an observer that does nothing.
    auto result = detail::process_track_observed(
        make_plan(destination, ProcessingPath::LossyReencode, 3.0), source.string(), nullptr,
        [](ProcessStep) {}, script);
    ASSERT_THAT(result, test_support::IsOk());

    std::vector<std::string> overshoot_warnings;
    for (const auto& warning : result->warnings) {
      if (warning.starts_with("CODEC_OVERSHOOT_")) overshoot_warnings.push_back(warning);
    }
    EXPECT_EQ(overshoot_warnings, c.warnings);
    ASSERT_EQ(encoded.size(), c.attenuation_db ? 2u : 1u);
    if (c.attenuation_db) {
      // The second encode takes the same gained samples, quieter by the compensation.
      const auto gain = static_cast<float>(std::pow(10.0, -*c.attenuation_db / 20.0));
      ASSERT_EQ(encoded[1].size(), encoded[0].size());
      // Sampling every 997th value keeps the check short while still covering the whole buffer.
      for (std::size_t i = 0; i < encoded[0].size(); i += 997) {
        ASSERT_NEAR(encoded[1][i], encoded[0][i] * gain, 1e-6f) << i;
      }
      // What is committed is the second encode, as measured.
      EXPECT_EQ(result->output_true_peak_dbtp, last_real_peak);
    } else {
      // Without a second encode, the scripted first value is what the record reports.
      EXPECT_EQ(result->output_true_peak_dbtp, c.first_peak_dbtp);
    }
    EXPECT_EQ(result->output_fingerprint, sha256(destination));
    EXPECT_EQ(sha256(source), source_digest);
    EXPECT_EQ(test_support::temporary_outputs(dir.path()), std::vector<std::string>{});
  }
}

// A real encoder's overshoot at a loud onset varies between builds: what holds on any of
// them is that the committed output ends under the ceiling or the true-peak error is given.
TEST(ProcessTrack, CodecOvershootOnARealEncodeEndsUnderTheCeilingOrFails) {
  TempDir dir;
  const fs::path source = dir / "hot.m4a";
  ASSERT_TRUE(make_source(source, -6.0, 1.0));
  const std::string source_digest = sha256(source);
  const fs::path destination = dir / "out.m4a";
  // 4.9 dB on a -6 dBFS tone puts its sample level at about -1.1 dBFS, just under the -1 ceiling,
  // so the encoder's overshoot decides the outcome.
  auto result =
      process_track(make_plan(destination, ProcessingPath::LossyReencode, 4.9), source.string());
  // Either outcome passes, but a failure must be the true-peak verification error and must leave
  // no destination behind.
  if (result) {
    ASSERT_TRUE(result->output_true_peak_dbtp.has_value());
    EXPECT_LE(*result->output_true_peak_dbtp, -1.0 + kTruePeakToleranceDb);
    EXPECT_EQ(result->output_fingerprint, sha256(destination));
  } else {
    EXPECT_EQ(result.error().kind(), ProcessorError::Kind::Verification);
    EXPECT_TRUE(result.error().text().starts_with("Output true-peak "))
        << result.error().to_string();
    EXPECT_FALSE(fs::exists(destination));
  }
  EXPECT_EQ(sha256(source), source_digest);
  EXPECT_EQ(test_support::temporary_outputs(dir.path()), std::vector<std::string>{});
}

// A second of MPEG-1 Layer II saved as "layer2.mp3" in `dir`.
bool make_layer2_mp3(const fs::path& dir) {
  const fs::path plain = dir / "plain.wav";
  // -f mp2 writes a Layer II stream despite the .mp3 name.
  return test_support::make_tone(plain, 1.0, 997.0, -20.0, 44100, 2) &&
         test_support::ffmpeg_convert(plain, dir / "layer2.mp3", {"-c:a", "mp2", "-f", "mp2"});
}

TEST(ProcessTrack, FrameGainPlanForAStreamThatIsNotLayerThreeIsReencodedAndToldSo) {
  TempDir dir;
  // MPEG-1 Layer II saved as ".mp3", with a frame-gain plan made from its name alone: it holds
  // no frame the frame gain edits, so it is re-encoded, and the record says what was done.
  ASSERT_TRUE(make_layer2_mp3(dir.path()));
  const fs::path source = dir / "layer2.mp3";
  const std::string source_digest = sha256(source);
  const fs::path destination = dir / "out" / "layer2.mp3";
  auto result =
      process_track(make_plan(destination, ProcessingPath::LossyFrameGain, 3.0), source.string());
  ASSERT_THAT(result, test_support::IsOk());
  // The record names the method actually used, not the one planned.
  EXPECT_EQ(result->actual_processing_method, "LossyReencode");
  EXPECT_THAT(
      result->warnings,
      ::testing::Contains("Lossy audio format was re-encoded; original dynamics preserved."));
  EXPECT_THAT(result->warnings, ::testing::Not(::testing::Contains(
                                    "Lossless bitstream frame gain applied without re-encoding.")));
  EXPECT_TRUE(leftovers(dir / "out").empty());
  EXPECT_EQ(sha256(source), source_digest);
}

// A Layer II stream saved as ".mp3" holds no frame the frame gain could edit: the probe names
// the codec it decodes, so it is planned for the re-encode (also with the frame gain allowed),
// which plays as long as the source.
TEST(ProcessTrack, ALayerTwoStreamSavedAsMp3IsPlannedForTheReencode) {
  TempDir dir;
  ASSERT_TRUE(make_layer2_mp3(dir.path()));
  const fs::path source = dir / "layer2.mp3";
  auto probed = media_io::probe_audio_file(source);
  ASSERT_THAT(probed, test_support::IsOk());
  EXPECT_EQ(probed->codec, "mp2");
  // The probed codec name, mp2, leads the path rule to LossyReencode even with frame gain allowed.
  const ProcessingPath path = select_processing_path(probed->container, probed->codec,
                                                     ProcessingMode::PreserveDynamics, true);
  EXPECT_EQ(path, ProcessingPath::LossyReencode);

  const fs::path destination = dir / "out" / "layer2.mp3";
  auto result = process_track(make_plan(destination, path, -3.0), source.string());
  ASSERT_THAT(result, test_support::IsOk());
  EXPECT_EQ(result->actual_processing_method, "LossyReencode");
  // Both lengths are ffmpeg's decoded frame counts, and they must agree.
  EXPECT_EQ(result->sample_duration_source, test_support::decoded_by_ffmpeg(source).size());
  EXPECT_EQ(result->sample_duration_output, test_support::decoded_by_ffmpeg(destination).size());
  EXPECT_EQ(result->frame_count_match, CheckStatus::Passed);
}

TEST(ProcessTrack, OutputsThatFailTheirChecksAreReportedOrRefused) {
  TempDir dir;
  // Too loud for the ceiling without the limiter: refused, nothing committed.
  const fs::path loud = dir / "loud.wav";
  ASSERT_TRUE(make_source(loud, -3.0));
  const std::string loud_digest = sha256(loud);
  // -3 dBFS plus 6 dB lands far above the -1 ceiling. make_plan allows the whole gain, so no
  // limiter is used and the output is refused.
  auto refused = process_track(make_plan(dir / "out" / "loud.wav", ProcessingPath::PcmRewrite, 6.0),
                               loud.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ProcessorError::Kind::Verification);
  EXPECT_TRUE(refused.error().text().starts_with("Output true-peak ")) << refused.error().text();
  // The ceiling is printed with two decimals.
  EXPECT_TRUE(refused.error().text().ends_with(" dBTP exceeded permitted ceiling -1.00 dBTP"));
  EXPECT_FALSE(fs::exists(dir / "out" / "loud.wav"));
  EXPECT_TRUE(leftovers(dir / "out").empty());
  EXPECT_EQ(sha256(loud), loud_digest);

  // Too short to measure: a result with a failed loudness check, not an error.
  const fs::path tiny = dir / "tiny.wav";
  // 0.3 s at 44100 Hz is the 13230 frames checked below.
  ASSERT_TRUE(make_source(tiny, -20.0, 0.3));
  auto short_result = process_track(
      make_plan(dir / "out" / "tiny.wav", ProcessingPath::PcmRewrite, 0.0), tiny.string());
  ASSERT_THAT(short_result, test_support::IsOk());
  EXPECT_FALSE(short_result->output_representative_dj_lufs.has_value());
  // The value the record gives as the target difference when no output loudness could be measured.
  EXPECT_EQ(short_result->target_difference_db, -56.0);
  EXPECT_EQ(short_result->target_deviation_compliant, CheckStatus::Failed);
  EXPECT_EQ(short_result->verification_status, audio_core::VerificationStatus::PassedWithWarnings);
  EXPECT_EQ(short_result->sample_duration_output, 13230u);
}

TEST(ProcessTrack, SourceAndDestinationChecks) {
  TempDir dir;
  const fs::path source = dir / "a.wav";
  ASSERT_TRUE(make_source(source, -20.0, 1.0));
  const std::string source_digest = sha256(source);
  // taken.wav stands for another program's file and must survive every row. plain-file is a
  // regular file used where a folder is expected.
  test_support::write_file(dir / "taken.wav", "someone else's file");
  test_support::write_file(dir / "plain-file", "x");
  // A 300-character name exceeds the file system's name length limit, which gives the OS error 36
  // text.
  const std::string long_name = std::string(300, 'n') + ".wav";

  struct Case {
    const char* name;
    std::string source;
    std::string destination;
    std::string error;
  };
  const std::string s = source.string();
  // A missing source and a path through a file are both reported as not existing. The source
  // reached through "." or by a name differing only in letter case is refused as the same file.
  const Case cases[] = {
      {"missing source", (dir / "gone.wav").string(), (dir / "out.wav").string(),
       "I/O error: Source file does not exist: " + (dir / "gone.wav").string()},
      {"source below a file", (dir / "plain-file" / "a.wav").string(), (dir / "out.wav").string(),
       "I/O error: Source file does not exist: " + (dir / "plain-file" / "a.wav").string()},
      {"source name too long", (dir / long_name).string(), (dir / "out.wav").string(),
       "I/O error: File name too long (os error 36)"},
      {"destination is the source", s, s,
       "Source and destination paths resolve to the same file: Destination path resolves to "
       "source file: " +
           s},
      {"destination is the source by another path", s, (dir / "." / "a.wav").string(),
       "Source and destination paths resolve to the same file: Destination path resolves to "
       "source file: " +
           s},
      {"source's name in other letter case", s, (dir / "A.WAV").string(),
       "Source and destination paths resolve to the same file: Destination path resolves to "
       "source file: " +
           s},
      {"existing destination", s, (dir / "taken.wav").string(),
       "Destination file already exists: " + (dir / "taken.wav").string()},
      {"folder cannot be made", s, (dir / "plain-file" / "out.wav").string(),
       "Media I/O error: I/O error: Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row must fail before any output is committed, so the gain does not matter.
    ProcessingPlan plan = make_plan(c.destination, ProcessingPath::PcmRewrite, 0.0);
    auto result = process_track(plan, c.source);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result, test_support::FailsWithText(c.error));
    EXPECT_EQ(sha256(source), source_digest);
    EXPECT_EQ(test_support::read_file(dir / "taken.wav"), "someone else's file");
    // No row may leave a temporary in the test folder.
    EXPECT_TRUE(leftovers(dir.path()).empty());
  }
  // A missing source is reported before the cancel flag is looked at.
  std::atomic<bool> cancel{true};
  auto result = process_track(make_plan(dir / "out.wav", ProcessingPath::PcmRewrite, 0.0),
                              (dir / "gone.wav").string(), &cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ProcessorError::Kind::Io);
  result = process_track(make_plan(dir / "out.wav", ProcessingPath::PcmRewrite, 0.0), s, &cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ProcessorError::Kind::Cancelled);
  // Only the three files made above remain: neither run left an output or a temporary.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wav", "plain-file", "taken.wav"}));
}

// Two M4A tracks into one folder: the first is made while a backup script holds the folder
// exclusively, and is rendered (its metadata rewrite has put a new file in its temporary's
// place) when the script lets go; the second then runs whole in the same folder. Neither
// temporary is swept, and both outputs commit.
TEST(ProcessTrack, TwoTracksIntoAFolderAnotherProgramHeldBothCommit) {
  TempDir dir;
  ASSERT_TRUE(make_source(dir / "a.m4a", -20.0, 1.0));
  ASSERT_TRUE(make_source(dir / "b.m4a", -22.0, 1.0));
  fs::create_directory(dir / "out");
  // The holder keeps the out folder held exclusively until it is reset; std::optional lets the
  // test release it partway through.
  std::optional<testing::FolderLockHolder> holder(std::in_place, dir / "out");
  ASSERT_TRUE(holder->holds());
  std::promise<void> rendered;
  std::promise<void> go_on;
  std::shared_future<void> going_on = go_on.get_future().share();
  // Declared before let_go, so it is destroyed after it. The std::async future's destructor waits
  // for the first track, which would wait forever if going_on were never set.
  std::future<Result<audio_core::OutputVerification>> first;
  // Declared after the first track: lets it go on before it is waited for, whatever fails.
  struct LetGo {
    std::promise<void>& promise;
    bool done = false;
    void now() {
      // std::exchange makes the promise be set at most once, since a second set_value would throw.
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~LetGo() { now(); }
  } let_go{go_on};
  first = std::async(std::launch::async, [&] {
    return detail::process_track_observed(
        make_plan(dir / "out" / "a.m4a", ProcessingPath::LossyReencode, 2.0),
        (dir / "a.m4a").string(), nullptr, [&](ProcessStep step) {
          if (step != ProcessStep::Rendered) return;
          rendered.set_value();
          going_on.wait();
        });
  });
  // A bounded wait: a run that never reaches Rendered fails here instead of hanging.
  ASSERT_EQ(rendered.get_future().wait_for(test_support::kWaitBound), std::future_status::ready);
  holder.reset();  // the script lets go
  const auto second =
      process_track(make_plan(dir / "out" / "b.m4a", ProcessingPath::LossyReencode, 2.0),
                    (dir / "b.m4a").string());
  // Only now does the first run continue to verify and commit.
  let_go.now();
  EXPECT_THAT(second, test_support::IsOk());
  EXPECT_THAT(first.get(), test_support::IsOk());
  std::vector<std::string> outputs;
  for (const auto& entry : fs::directory_iterator(dir / "out")) {
    outputs.push_back(entry.path().filename().string());
  }
  std::sort(outputs.begin(), outputs.end());
  // Exactly both outputs: neither temporary was swept away, and none was left behind.
  EXPECT_EQ(outputs, (std::vector<std::string>{"a.m4a", "b.m4a"}));
}

TEST(ProcessTrack, DestinationWithoutAFolderRendersIntoTheWorkingFolder) {
  TempDir dir;
  ASSERT_TRUE(make_source(dir / "a.wav", -20.0, 1.0));
  const fs::path previous = fs::current_path();
  // The working folder is restored before any assertion, so a failed check cannot leave the
  // following tests in the wrong folder.
  fs::current_path(dir.path());
  // b.wav has no folder part; the run must work in the current folder and leave just the output
  // there.
  auto result = process_track(make_plan("b.wav", ProcessingPath::PcmRewrite, 1.0), "a.wav");
  fs::current_path(previous);
  ASSERT_THAT(result, test_support::IsOk());
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wav", "b.wav"}));
}

// The caller's turn just before the commit comes once the output is written and verified,
// beside a destination still free, with the record the call then returns; a cancel raised
// there stops the commit.
TEST(ProcessTrack, TheTurnBeforeTheCommitSeesTheVerifiedOutputAndCanStillCancel) {
  TempDir dir;
  const fs::path source = dir / "a.wav";
  ASSERT_TRUE(make_source(source, -20.0, 1.0));
  // name | the turn raises the cancel flag
  const struct {
    const char* name;
    bool cancel_in_turn;
  } cases[] = {{"the turn passes", false}, {"the turn cancels", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    const fs::path destination = folder / "a.wav";
    std::atomic<bool> cancel{false};
    int turns = 0;
    std::optional<audio_core::OutputVerification> seen;
    ProcessOptions options;
    // Runs on the verified temporary: exactly one ".tmp." file sits beside a destination that does
    // not exist yet, and the record already carries that file's digest.
    options.before_commit = [&](const audio_core::OutputVerification& verification) {
      ++turns;
      seen = verification;
      const auto temporaries = leftovers(folder);
      EXPECT_EQ(temporaries.size(), 1u) << "the temporary output is there";
      EXPECT_FALSE(fs::exists(destination));
      if (temporaries.size() == 1) {
        EXPECT_EQ(verification.output_fingerprint, sha256(folder / temporaries.front()));
      }
      // Raising the flag here must still stop the commit.
      if (c.cancel_in_turn) cancel = true;
    };
    const auto result = process_track(make_plan(destination, ProcessingPath::PcmRewrite, -3.0),
                                      source.string(), &cancel, options);
    EXPECT_EQ(turns, 1);
    if (c.cancel_in_turn) {
      EXPECT_THAT(result, test_support::FailsWithText("Processing cancelled by user"));
      // The run made the folder but leaves it empty after the cancel.
      EXPECT_TRUE(fs::is_empty(folder));
    } else {
      ASSERT_THAT(result, test_support::IsOk());
      EXPECT_TRUE(fs::is_regular_file(destination));
      EXPECT_TRUE(leftovers(folder).empty());
      ASSERT_TRUE(seen);
      // Compared as JSON: the record seen in the turn must equal the one returned.
      EXPECT_EQ(audio_core::output_verification_to_json(*seen),
                audio_core::output_verification_to_json(*result));
      EXPECT_EQ(result->output_fingerprint, sha256(destination));
    }
  }
}

// Things that happen while a track is processed: the flag raised at each step, files
// that appear or change under the run.
TEST(ProcessTrack, EventsDuringTheRunNeverLeaveTemporaryFilesOrTouchOthersFiles) {
  // Each event happens once, from the observer, at the step the row names.
  enum class Event { Cancel, CreateDestination, ModifySource, MoveFolderAway };
  struct Case {
    const char* name;
    const char* source;
    ProcessingPath path;
    ProcessStep step;
    Event event;
    std::string error;  // empty: succeeds
    // True only where the run committed before the event, so the destination it made stays in
    // place.
    bool destination_is_ours;
  };
  const std::string cancelled = "Processing cancelled by user";
  const std::string exists = "Destination file already exists: ";
  const std::string modified =
      "Output verification failed: CRITICAL: Source file content was modified during "
      "processing! Aborting commit.";
  const std::string modified_after =
      "Output verification failed: CRITICAL: Source file was modified after rename! Source "
      "immutability violated.";
  std::vector<Case> cases;
  // FLAC: the encoder runs while the source is decoded.
  for (const auto& [source, path] : {std::pair{"a.wav", ProcessingPath::PcmRewrite},
                                     std::pair{"a.mp3", ProcessingPath::LossyFrameGain},
                                     std::pair{"a.flac", ProcessingPath::LosslessReencode}}) {
    // A cancel at each of these five steps, for each of the three paths.
    for (const ProcessStep step :
         {ProcessStep::PathsChecked, ProcessStep::TemporaryCreated,
          ProcessStep::SourcePacketDecoded, ProcessStep::Rendered, ProcessStep::Verified}) {
      cases.push_back({"cancel", source, path, step, Event::Cancel, cancelled, false});
    }
  }
  cases.push_back({"destination appears while rendering", "a.wav", ProcessingPath::PcmRewrite,
                   ProcessStep::Rendered, Event::CreateDestination, exists, false});
  cases.push_back({"destination appears just before the rename", "a.wav",
                   ProcessingPath::PcmRewrite, ProcessStep::BeforeRename, Event::CreateDestination,
                   exists, false});
  cases.push_back({"source changed during processing", "a.wav", ProcessingPath::PcmRewrite,
                   ProcessStep::Rendered, Event::ModifySource, modified, false});
  // After the commit the output stays, and the error says the source changed after the rename.
  cases.push_back({"source changed after the commit", "a.mp3", ProcessingPath::LossyFrameGain,
                   ProcessStep::Committed, Event::ModifySource, modified_after, true});
  // Moving the folder away and making an empty one in its place makes the temporary's rename fail
  // with "no such file".
  cases.push_back({"rename fails for another reason", "a.wav", ProcessingPath::PcmRewrite,
                   ProcessStep::BeforeRename, Event::MoveFolderAway,
                   "I/O error: No such file or directory (os error 2)", false});

  TempDir fixtures;
  ASSERT_TRUE(make_source(fixtures / "a.wav", -20.0, 1.0));
  ASSERT_TRUE(make_source(fixtures / "a.mp3", -20.0, 1.0));
  ASSERT_TRUE(make_source(fixtures / "a.flac", -20.0, 1.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at step " + std::to_string(static_cast<int>(c.step)) +
                 " of " + c.source);
    TempDir dir;
    const fs::path source = dir / c.source;
    fs::copy_file(fixtures / c.source, source);
    const std::string source_digest = sha256(source);
    const fs::path folder = dir / "out";
    const fs::path destination = folder / c.source;
    // Exactly one frame-gain step, so the mp3 path needs no quantising.
    const ProcessingPlan plan = make_plan(destination, c.path, 1.5051499783);

    std::atomic<bool> cancel{false};
    int calls_after_event = 0;
    bool happened = false;
    // Fires the event on the first call at the row's step; later calls at that step are only
    // counted.
    const detail::StepObserver observe = [&](ProcessStep step) {
      if (happened) {
        if (step == c.step) ++calls_after_event;
        return;
      }
      if (step != c.step) return;
      happened = true;
      switch (c.event) {
        case Event::Cancel:
          cancel = true;
          break;
        case Event::CreateDestination:
          test_support::write_file(destination, "arrived meanwhile");
          break;
        case Event::ModifySource:
          // Appending one byte changes the source's digest.
          test_support::write_file(source, test_support::read_file(source) + "x");
          break;
        case Event::MoveFolderAway:
          fs::rename(folder, dir / "moved");
          fs::create_directory(folder);
          break;
      }
    };
    auto result = detail::process_track_observed(plan, source.string(), &cancel, observe);
    EXPECT_TRUE(happened);
    ASSERT_FALSE(result.has_value());
    // The file that appeared meanwhile must be left exactly as it was.
    if (c.error == exists) {
      EXPECT_THAT(result, test_support::FailsWithText(exists + destination.string()));
      EXPECT_EQ(test_support::read_file(destination), "arrived meanwhile");
    } else {
      EXPECT_THAT(result, test_support::FailsWithText(c.error));
    }
    if (c.event == Event::Cancel) {
      // A cancel raised while a file is decoded stops within that packet.
      EXPECT_EQ(calls_after_event, 0);
      EXPECT_FALSE(fs::exists(destination));
    }
    // Only rows that leave the source alone can check its digest.
    if (c.event != Event::ModifySource) {
      EXPECT_EQ(sha256(source), source_digest);
    }
    EXPECT_EQ(fs::exists(destination),
              c.destination_is_ours || c.event == Event::CreateDestination);
    EXPECT_TRUE(leftovers(folder).empty());
    if (c.event != Event::MoveFolderAway) {
      EXPECT_TRUE(leftovers(dir.path()).empty());
    }
  }
}

}  // namespace
}  // namespace corvantis::processor
