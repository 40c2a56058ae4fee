/*
 * Checks ProcessorError's kind and display text for each factory, and what each error keeps for
 * its accessors. The wrapping factories media_io and analyzer keep a cancelled inner error under
 * their own kind. from_media_io and from_analyzer instead turn a cancelled inner error into
 * Kind::Cancelled with the user-cancel text, and wrap any other inner error.
 */
#include "corvantis/processor/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace corvantis::processor {
namespace {

using analyzer::AnalyzerError;
using media_io::MediaIoError;

TEST(ProcessorErrorTest, DisplayTexts) {
  // The expected texts carry this code's value as "os error 2".
  const std::error_code not_found = std::make_error_code(std::errc::no_such_file_or_directory);
  struct Case {
    ProcessorError error;
    ProcessorError::Kind kind;
    std::string text;
  };
  // io with a message shows the message in place of the system text. The target value prints as
  // "-31", while the range prints with one decimal.
  const std::vector<Case> cases = {
      {ProcessorError::io(not_found), ProcessorError::Kind::Io,
       "I/O error: No such file or directory (os error 2)"},
      {ProcessorError::io(not_found, "Source file does not exist: /music/a.flac"),
       ProcessorError::Kind::Io, "I/O error: Source file does not exist: /music/a.flac"},
      {ProcessorError::audio_core(PlanError::target_out_of_range(-31.0)),
       ProcessorError::Kind::AudioCore,
       "Audio core error: Target loudness -31 LUFS out of acceptable range [-30.0, 0.0]"},
      {ProcessorError::media_io(MediaIoError::decode("Packet read error: end of file")),
       ProcessorError::Kind::MediaIo,
       "Media I/O error: Audio decode error: Packet read error: end of file"},
      {ProcessorError::from_media_io(MediaIoError::io(not_found)), ProcessorError::Kind::MediaIo,
       "Media I/O error: I/O error: No such file or directory (os error 2)"},
      {ProcessorError::media_io(MediaIoError::cancelled()), ProcessorError::Kind::MediaIo,
       "Media I/O error: Operation cancelled"},
      {ProcessorError::from_media_io(MediaIoError::cancelled()), ProcessorError::Kind::Cancelled,
       "Processing cancelled by user"},
      {ProcessorError::from_analyzer(AnalyzerError::media_io(MediaIoError::decode("bad packet"))),
       ProcessorError::Kind::Analyzer,
       "Analyzer error: Media I/O error: Audio decode error: bad packet"},
      {ProcessorError::from_analyzer(AnalyzerError::io(not_found)), ProcessorError::Kind::Analyzer,
       "Analyzer error: I/O error: No such file or directory (os error 2)"},
      {ProcessorError::analyzer(AnalyzerError::cancelled()), ProcessorError::Kind::Analyzer,
       "Analyzer error: Operation cancelled"},
      {ProcessorError::from_analyzer(AnalyzerError::cancelled()), ProcessorError::Kind::Cancelled,
       "Processing cancelled by user"},
      {ProcessorError::cancelled(), ProcessorError::Kind::Cancelled,
       "Processing cancelled by user"},
      {ProcessorError::verification("Output true peak -0.5 dBTP exceeds ceiling -1.0 dBTP"),
       ProcessorError::Kind::Verification,
       "Output verification failed: Output true peak -0.5 dBTP exceeds ceiling -1.0 dBTP"},
      {ProcessorError::same_file("Destination path resolves to source file: /music/a.wav"),
       ProcessorError::Kind::SameFile,
       "Source and destination paths resolve to the same file: Destination path resolves to "
       "source file: /music/a.wav"},
      {ProcessorError::destination_exists("out/../out/a.wav"),
       ProcessorError::Kind::DestinationExists,
       "Destination file already exists: out/../out/a.wav"},
      {ProcessorError::invalid_settings("the true-peak limiter needs at least one channel"),
       ProcessorError::Kind::InvalidSettings,
       "Invalid processing settings: the true-peak limiter needs at least one channel"},
  };
  // The expected text is streamed with a failing kind check, so the failing case can be told
  // apart.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

TEST(ProcessorErrorTest, KeepsWhatItCarries) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const ProcessorError io = ProcessorError::io(denied);
  // An I/O error carries its error code and no media error.
  EXPECT_EQ(io.io_code(), denied);
  EXPECT_EQ(io.media_io_error(), nullptr);

  const MediaIoError decode = MediaIoError::decode("bad frame");
  const ProcessorError wrapped = ProcessorError::from_media_io(decode);
  ASSERT_NE(wrapped.media_io_error(), nullptr);
  EXPECT_EQ(*wrapped.media_io_error(), decode);
  // A wrapped media error reports an empty error code, even though the inner error is an I/O-free
  // decode.
  EXPECT_EQ(wrapped.io_code(), std::error_code());

  const AnalyzerError meter = AnalyzerError::analysis("no usable channels");
  const ProcessorError measured = ProcessorError::from_analyzer(meter);
  ASSERT_NE(measured.analyzer_error(), nullptr);
  EXPECT_EQ(*measured.analyzer_error(), meter);
  // An analyzer error does not expose a media error of its own.
  EXPECT_EQ(measured.media_io_error(), nullptr);

  const ProcessorError plan = ProcessorError::audio_core(PlanError::ceiling_out_of_range(0.5));
  ASSERT_NE(plan.plan_error(), nullptr);
  // A plan error keeps both its kind and the offending value.
  EXPECT_EQ(plan.plan_error()->kind(), PlanError::Kind::CeilingOutOfRange);
  EXPECT_EQ(plan.plan_error()->value(), 0.5);
  // Equality compares the carried value: 0.5 and 0.25 differ.
  EXPECT_EQ(plan, ProcessorError::audio_core(PlanError::ceiling_out_of_range(0.5)));
  EXPECT_NE(plan, ProcessorError::audio_core(PlanError::ceiling_out_of_range(0.25)));

  // text() gives the bare path, without the display prefix.
  EXPECT_EQ(ProcessorError::destination_exists("a.wav").text(), "a.wav");
  // The same text under different kinds is unequal.
  EXPECT_NE(ProcessorError::destination_exists("a.wav"), ProcessorError::same_file("a.wav"));
}

}  // namespace
}  // namespace corvantis::processor
