/*
 * Checks, case by case, that each AnalyzerError factory gives the expected kind and display text.
 * A media I/O error keeps the wrapped error's text after its own prefix. A cancelled media I/O
 * error is the exception: it becomes Kind::Cancelled and reads exactly like
 * AnalyzerError::cancelled().
 */
#include <system_error>

#include <gtest/gtest.h>

#include "corvantis/analyzer/error.hpp"

namespace corvantis::analyzer {
namespace {

TEST(AnalyzerError, DisplayTexts) {
  using media_io::MediaIoError;
  struct Case {
    AnalyzerError error;
    AnalyzerError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {AnalyzerError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       AnalyzerError::Kind::Io, "I/O error: No such file or directory (os error 2)"},
      {AnalyzerError::media_io(MediaIoError::decode("Packet read error: bad")),
       AnalyzerError::Kind::MediaIo, "Media I/O error: Audio decode error: Packet read error: bad"},
      {AnalyzerError::media_io(MediaIoError::cancelled()), AnalyzerError::Kind::Cancelled,
       "Operation cancelled"},
      {AnalyzerError::analysis("no channels"), AnalyzerError::Kind::Analysis,
       "Audio analysis failed: no channels"},
      {AnalyzerError::cancelled(), AnalyzerError::Kind::Cancelled, "Operation cancelled"},
  };
  // The expected text is streamed into the kind check so that a kind mismatch names its case; the
  // error itself cannot label the failure, since it is the thing under test.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

}  // namespace
}  // namespace corvantis::analyzer
