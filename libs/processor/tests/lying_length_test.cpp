// Files whose container states a length far beyond what they hold: the stated length must
// never size a buffer. Each valid file with one lying field goes through the probe, the
// analysis and the processing to WAV; the real audio is all there, so every step succeeds
// and the output holds exactly the source's frames.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/test_support/lying_lengths.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using audio_core::ProcessingPlan;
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
    ASSERT_THAT(probed, test_support::IsOk());
    auto analysis = analyzer::analyze_file(source);
    ASSERT_THAT(analysis, test_support::IsOk());
    auto plan = build_processing_plan(probed->id, *analysis, -14.0, -1.0,
                                      ProcessingMode::PreserveDynamics, ProcessingPath::PcmRewrite,
                                      (dir.path() / "out" / "track.wav").string(), true, true);
    ASSERT_TRUE(plan.has_value());
    auto verification = process_track(*plan, source.string());
    ASSERT_THAT(verification, test_support::IsOk());
    EXPECT_EQ(verification->sample_duration_source, 22050u);
    EXPECT_EQ(verification->sample_duration_output, 22050u);

    EXPECT_EQ(digest_of(source), source_digest);
    EXPECT_EQ(test_support::temporary_outputs(dir.path()), std::vector<std::string>{});
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The process's address space in bytes, as the kernel counts it for RLIMIT_AS.
std::uint64_t address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Memory running out at any point of the chain ends it with an error, never an escaped
// exception: each run happens in a child whose address space is capped a little above
// what it already uses, so that allocations fail somewhere along the way.
TEST(LyingLength, MemoryRunningOutAnywhereIsAnErrorThatLeavesNothingBehind) {
  TempDir dir;
  const fs::path source = dir / "track.flac";
  ASSERT_TRUE(test_support::make_tone(source, 3.0, 997.0, -12.0, 44100, 2, {"-b", "16"}));
  const std::string source_digest = digest_of(source);
  const std::uint64_t mib = 1u << 20;
  for (const std::uint64_t headroom_mib : {0u, 1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(std::to_string(headroom_mib) + " MiB of headroom");
    const fs::path out_dir = dir.path() / ("out" + std::to_string(headroom_mib));
    fs::create_directories(out_dir);
    ProcessingPlan plan;
    plan.source_file_id = "file_000000000000";
    plan.target_lufs = -14.0;
    plan.true_peak_ceiling_dbtp = -1.0;
    plan.mode = ProcessingMode::PreserveDynamics;
    plan.requested_gain_db = plan.gain_achievable_without_limiting_db = plan.applied_gain_db = -3.0;
    plan.selected_path = ProcessingPath::PcmRewrite;
    plan.re_encoding_required = true;
    plan.destination_path = (out_dir / "track.wav").string();

    const std::uint64_t limit = address_space_bytes() + headroom_mib * mib;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit cap{limit, limit};
      ::setrlimit(RLIMIT_AS, &cap);
      // 0: processed; 1: an error came back; anything else: the chain escaped.
      (void)media_io::probe_audio_file(source);
      (void)analyzer::analyze_file(source);
      const auto result = process_track(plan, source.string());
      ::_exit(result ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_LE(WEXITSTATUS(status), 1);
    EXPECT_EQ(digest_of(source), source_digest);
    EXPECT_EQ(test_support::temporary_outputs(dir.path()), std::vector<std::string>{});
  }
}
#endif

}  // namespace
}  // namespace corvantis::processor
