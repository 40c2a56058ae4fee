// Files whose container states a length far beyond what they hold: the stated length must
// never size a buffer. Each valid file with one lying field goes through the probe, the
// analysis and the processing to WAV; the real audio is all there, so every step succeeds
// and the output holds exactly the source's frames.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/test_support/lying_lengths.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using test_support::TempDir;

std::string digest_of(const fs::path& file) {
  auto digest = media_io::sha256_file_fingerprint(file);
  return digest ? *digest : std::string("unreadable");
}

TEST(LyingLength, StatedLengthBeyondTheFileNeverSizesABuffer) {
  struct Case {
    const char* field;                    // the entry of lying_lengths()
    std::vector<std::string> sox_format;  // sox output options of the 0.5 s tone
  };
  const Case cases[] = {
      {"FLAC total samples", {"-b", "16"}},
      {"WAV data size", {"-b", "16"}},
      {"AIFF frame count", {"-b", "16"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    test_support::LyingLength lie{};
    for (const auto& entry : test_support::lying_lengths()) {
      if (std::string(entry.name) == c.field) lie = entry;
    }
    ASSERT_NE(lie.apply, nullptr);
    TempDir dir;
    const fs::path valid = dir / (std::string("valid.") + lie.extension);
    ASSERT_TRUE(test_support::make_tone(valid, 0.5, 997.0, -12.0, 44100, 2, c.sox_format));
    const auto patched = lie.apply(test_support::read_file(valid));
    ASSERT_TRUE(patched.has_value());
    const fs::path source = dir / (std::string("track.") + lie.extension);
    test_support::write_file(source, *patched);
    const std::string source_digest = digest_of(source);

    auto probed = media_io::probe_audio_file(source);
    ASSERT_TRUE(probed.has_value()) << probed.error().to_string();
    auto analysis = analyzer::analyze_file(source);
    ASSERT_TRUE(analysis.has_value()) << analysis.error().to_string();
    auto plan = build_processing_plan(probed->id, *analysis, -14.0, -1.0,
                                      ProcessingMode::PreserveDynamics, ProcessingPath::PcmRewrite,
                                      (dir.path() / "out" / "track.wav").string(), true, true);
    ASSERT_TRUE(plan.has_value());
    auto verification = process_track(*plan, source.string());
    ASSERT_TRUE(verification.has_value()) << verification.error().to_string();
    EXPECT_EQ(verification->sample_duration_source, 22050u);
    EXPECT_EQ(verification->sample_duration_output, 22050u);

    EXPECT_EQ(digest_of(source), source_digest);
    EXPECT_EQ(test_support::temporary_outputs(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace corvantis::processor
