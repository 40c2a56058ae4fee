/*
 * Tests for choosing and probing ffmpeg: the AAC and MP3 bitrate ladders, when the Media
 * Foundation AAC encoder is kept, and parsing of the `-encoders` listing. They also cover the
 * order in which an ffmpeg executable is looked for. Fake shell executables count their runs,
 * showing that one AAC probe per canonical file is cached, failed answers included. They also show
 * that a hung or cancelled probe is killed with everything it started.
 */
#include "corvantis/media_io/ffmpeg_discovery.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

using test_support::eventually;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Shebang plus owner-only read, write and execute bits, replacing any others.
void write_script(const std::filesystem::path& file, const std::string& body) {
  write_file(file, "#!/bin/sh\n" + body);
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

TEST(AacEncoderArgs, LadderAndEncoderOptions) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string encoder;
    std::optional<std::uint64_t> rate;
    Args expected;
  };
  // An absent or zero rate gives 256000. Only the native `aac` encoder gets the `-aac_tns 0
  // -aac_pns 0` options. A rate exactly between two rungs rounds up, while 111999, just under the
  // 96000/128000 midpoint, rounds down. Rates below the lowest rung rise to 96000, and those above
  // the top clamp to 320000.
  const Case cases[] = {
      {"aac", std::nullopt, {"-c:a", "aac", "-aac_tns", "0", "-aac_pns", "0", "-b:a", "256000"}},
      {"aac", 0, {"-c:a", "aac", "-aac_tns", "0", "-aac_pns", "0", "-b:a", "256000"}},
      {"libfdk_aac", 112000, {"-c:a", "libfdk_aac", "-b:a", "128000"}},  // tie goes up
      {"aac_at", 240000, {"-c:a", "aac_at", "-b:a", "256000"}},          // tie goes up
      {"aac_at", 288000, {"-c:a", "aac_at", "-b:a", "320000"}},          // tie goes up
      {"aac_mf", 1411200, {"-c:a", "aac_mf", "-b:a", "320000"}},         // 16-bit stereo PCM
      {"aac_mf", 64000, {"-c:a", "aac_mf", "-b:a", "96000"}},
      {"aac_mf", 111999, {"-c:a", "aac_mf", "-b:a", "96000"}},
      {"aac_mf", UINT64_MAX, {"-c:a", "aac_mf", "-b:a", "320000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoder + " " + std::to_string(c.rate.value_or(0)));
    EXPECT_EQ(aac_encoder_args(c.encoder, c.rate), c.expected);
  }
}

TEST(Mp3EncoderArgs, ConstantRateLadderAndVbrQuality) {
  using Args = std::vector<std::string>;
  struct Case {
    std::optional<std::uint64_t> rate;
    bool vbr;
    Args expected;
  };
  // Constant rates snap to the nearest `k` rung, with ties going up: 144000 gives 160k and 104000
  // gives 112k, but 100000 gives 96k. VBR sources map to quality 0 at 220000 and up, 2 for 219999
  // and an unknown rate, 4 down to 150000, and 5 below that.
  const Case cases[] = {
      {std::nullopt, false, {"-c:a", "libmp3lame", "-b:a", "320k"}},
      {0, false, {"-c:a", "libmp3lame", "-b:a", "320k"}},
      {128000, false, {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {144000, false, {"-c:a", "libmp3lame", "-b:a", "160k"}},
      {100000, false, {"-c:a", "libmp3lame", "-b:a", "96k"}},
      {104000, false, {"-c:a", "libmp3lame", "-b:a", "112k"}},
      {240000, false, {"-c:a", "libmp3lame", "-b:a", "256k"}},
      {219999, true, {"-c:a", "libmp3lame", "-q:a", "2"}},
      {220000, true, {"-c:a", "libmp3lame", "-q:a", "0"}},
      {std::nullopt, true, {"-c:a", "libmp3lame", "-q:a", "2"}},
      {179999, true, {"-c:a", "libmp3lame", "-q:a", "4"}},
      {150000, true, {"-c:a", "libmp3lame", "-q:a", "4"}},
      {149999, true, {"-c:a", "libmp3lame", "-q:a", "5"}},
      {0, true, {"-c:a", "libmp3lame", "-q:a", "5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate.value_or(0)) + (c.vbr ? " vbr" : " cbr"));
    TrackInfo info;
    info.codec = "mp3";
    info.bitrate_bps = c.rate;
    info.is_vbr = c.vbr;
    EXPECT_EQ(mp3_encoder_args(info), c.expected);
  }
}

TEST(NarrowAacEncoder, MediaFoundationOnlyAtItsRatesAndChannels) {
  struct Case {
    std::string detected;
    std::uint32_t rate;
    std::uint16_t channels;
    std::string expected;
  };
  // `aac_mf` survives only for the rates and channel counts shown kept here, 44100 or 48000 with
  // one or two channels. 96000, 22050 or six channels fall back to `aac`. Other encoders pass
  // through at any rate or channel count.
  const Case cases[] = {
      {"aac_mf", 48000, 2, "aac_mf"},        {"aac_mf", 44100, 1, "aac_mf"},
      {"aac_mf", 96000, 2, "aac"},           {"aac_mf", 22050, 2, "aac"},
      {"aac_mf", 48000, 6, "aac"},           {"aac_at", 96000, 6, "aac_at"},
      {"libfdk_aac", 8000, 8, "libfdk_aac"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(narrow_aac_encoder(c.detected, c.rate, c.channels), c.expected)
        << c.detected << " " << c.rate << " " << c.channels;
  }
}

TEST(AacEncoderListing, PreferenceOrderAndAudioColumn) {
  struct Case {
    std::string listing;
    std::string expected;
  };
  // A line counts only with a capital A starting its flag column and an exact, case-sensitive
  // name. Tabs and CRLF endings are accepted, and an invalid byte on one line does not stop later
  // lines. Preference is libfdk_aac, then aac_at, then aac_mf, whatever the listing order.
  // Anything else, including an empty listing, answers `aac`.
  const Case cases[] = {
      {" A..... aac_mf  MF\n A..... aac_at  AT\n A..... aac  native\n", "aac_at"},
      {" A..... aac  native\r\n A....D aac_mf  MF\r\n", "aac_mf"},
      {" A..... aac_at x\n A..... libfdk_aac Fraunhofer\n", "libfdk_aac"},
      {" V..... libfdk_aac not audio\n A..... aac\n", "aac"},
      {" a..... aac_at lower-case column\n", "aac"},
      {" A..... AAC_AT case matters\n A..... aac_at_x longer\n", "aac"},
      {"A.....\taac_at\ttabs\n", "aac_at"},
      {"aac_at\n\n \n", "aac"},
      {"", "aac"},
      {" A..... \xFF\xFE broken\n A..... aac_mf\n", "aac_mf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::aac_encoder_from_listing(c.listing), c.expected) << c.listing;
  }
}

struct DiscoveryFixture {
  TempDir dir;
  std::filesystem::path env_file = dir / "custom-ffmpeg";
  std::filesystem::path beside = dir / "app";
  std::filesystem::path path_a = dir / "a";
  std::filesystem::path path_b = dir / "b";

  DiscoveryFixture() {
    // `beside` plays the folder of the running program. `path_a` and `path_b` are two PATH entries
    // searched in that order.
    for (const auto& folder : {beside, path_a, path_b}) std::filesystem::create_directory(folder);
  }
};

TEST(FindFfmpeg, CandidateOrderAndFileTest) {
  DiscoveryFixture f;
  write_script(f.env_file, "exit 0\n");
  write_script(f.beside / "ffmpeg", "exit 0\n");
  write_script(f.path_b / "ffmpeg", "exit 0\n");
  // `path_a` holds only a folder named ffmpeg, so a search there must move on.
  std::filesystem::create_directory(f.path_a / "ffmpeg");  // a folder named ffmpeg never counts
  write_file(f.dir / "plain", "not executable");
  const std::string path_value = f.path_a.string() + ":" + f.path_b.string();

  struct Case {
    std::string name;
    std::optional<std::string> env;
    std::optional<std::filesystem::path> exe_folder;
    std::optional<std::string> path;
    std::optional<std::filesystem::path> expected;
  };
  // The variable is used only when it names an executable file. A folder, a missing name, a plain
  // file, an empty value or non-UTF-8 bytes all fall through. Next comes the program's own folder,
  // then each PATH entry in order. A missing PATH with no other candidate gives nullopt.
  const Case cases[] = {
      {"variable wins", f.env_file.string(), f.beside, path_value, f.env_file},
      {"variable naming a folder", f.dir.path().string(), f.beside, path_value,
       f.beside / "ffmpeg"},
      {"variable naming nothing", (f.dir / "none").string(), f.beside, path_value,
       f.beside / "ffmpeg"},
      {"variable naming a non-executable file", (f.dir / "plain").string(), std::nullopt,
       path_value, f.path_b / "ffmpeg"},
      {"empty variable", "", std::nullopt, path_value, f.path_b / "ffmpeg"},
      {"non-UTF-8 variable", std::string("\xFF"), std::nullopt, path_value, f.path_b / "ffmpeg"},
      {"beside before PATH", std::nullopt, f.beside, path_value, f.beside / "ffmpeg"},
      {"PATH in order, folders skipped", std::nullopt, f.path_a, path_value, f.path_b / "ffmpeg"},
      {"nothing", std::nullopt, f.path_a, f.path_a.string(), std::nullopt},
      {"no PATH", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::find_ffmpeg_in(c.env, c.exe_folder, c.path), c.expected);
  }
}

TEST(FindFfmpeg, ReadsTheEnvironmentVariable) {
  TempDir dir;
  // The name contains a space, so the variable's value must be used as one whole path.
  write_script(dir / "my ffmpeg", "exit 0\n");
  const char* old = std::getenv("CORVANTIS_FFMPEG_PATH");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("CORVANTIS_FFMPEG_PATH", (dir / "my ffmpeg").c_str(), 1);
  EXPECT_EQ(find_ffmpeg(), dir / "my ffmpeg");
  // The prior value, or its absence, is restored so later tests see the same environment.
  if (saved) {
    ::setenv("CORVANTIS_FFMPEG_PATH", saved->c_str(), 1);
  } else {
    ::unsetenv("CORVANTIS_FFMPEG_PATH");
  }
}

// A fake ffmpeg that counts its runs in "runs" and prints `listing` for "-encoders".
std::filesystem::path make_counting_fake(const TempDir& dir, const std::string& listing,
                                         int exit_code) {
  const auto fake = dir / "ffmpeg";
  write_file(dir / "listing", listing);
  // The shell script logs every run. It exits 9 unless its first two arguments are `-hide_banner
  // -encoders`, then prints the listing, adds noise on standard error and exits with `exit_code`.
  // The paths are single-quoted in the script.
  write_script(fake, "echo run >> '" + (dir / "runs").string() + "'\n" +
                         "[ \"$1 $2\" = \"-hide_banner -encoders\" ] || exit 9\n" + "cat '" +
                         (dir / "listing").string() + "'\n" + "echo 'some noise' >&2\n" + "exit " +
                         std::to_string(exit_code) + "\n");
  return fake;
}

int run_count(const TempDir& dir) {
  const std::string runs = read_file(dir / "runs");
  // Each run writes one line, so the newline count is the run count.
  return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
}

TEST(DetectAacEncoder, ProbesOncePerCanonicalExecutable) {
  TempDir dir;
  const auto fake = make_counting_fake(dir, " A..... aac_mf MF\n A..... aac native\n", 0);
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(fake, dir / "link-to-ffmpeg");

  // The direct path, one through `sub/..`, and a symlink all name the same canonical file. The
  // cache therefore lets the fake run once.
  EXPECT_EQ(detect_aac_encoder(fake), "aac_mf");
  EXPECT_EQ(detect_aac_encoder(dir / "sub" / ".." / "ffmpeg"), "aac_mf");
  EXPECT_EQ(detect_aac_encoder(dir / "link-to-ffmpeg"), "aac_mf");
  EXPECT_EQ(run_count(dir), 1);
}

TEST(DetectAacEncoder, FailingProbeAnswersAacAndIsNotRepeated) {
  TempDir dir;
  // A nonzero exit throws the listing away even though it names libfdk_aac. The fallback answer is
  // cached like a real one, so the second call does not run the fake.
  const auto fake = make_counting_fake(dir, " A..... libfdk_aac Fraunhofer\n", 1);
  EXPECT_EQ(detect_aac_encoder(fake), "aac");
  EXPECT_EQ(detect_aac_encoder(fake), "aac");
  EXPECT_EQ(run_count(dir), 1);
}

TEST(DetectAacEncoder, LargeListingOnBothPipesIsDrained) {
  TempDir dir;
  const auto fake = dir / "ffmpeg";
  // 200 KB on standard error before the listing: a probe that reads only standard output
  // would block forever here.
  write_script(fake,
               "i=0; while [ $i -lt 4000 ]; do echo "
               "'..................................................' >&2; i=$((i+1)); done\n"
               "echo ' A..... aac_at AudioToolbox'\n");
  EXPECT_EQ(detect_aac_encoder(fake), "aac_at");
}

TEST(DetectAacEncoder, UnstartableExecutableAnswersAac) {
  TempDir dir;
  // A missing file and a file that cannot be run both yield the fallback rather than an error.
  EXPECT_EQ(detect_aac_encoder(dir / "missing-ffmpeg"), "aac");
  write_file(dir / "not-a-program", "plain text");
  std::filesystem::permissions(dir / "not-a-program", std::filesystem::perms::owner_all);
  EXPECT_EQ(detect_aac_encoder(dir / "not-a-program"), "aac");
}

// Whether the process `pid` is gone (reaped by whoever started it, or never there).
bool process_gone(const std::string& pid_text) {
  // An empty pid file means the helper never started, which does not count as gone.
  if (pid_text.empty()) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  // A killed child of the script's shell is reaped by init once the shell is gone; until
  // then it is a zombie, which counts as gone.
  return eventually([&] {
    // A failing `kill(pid, 0)` means no such process exists any more.
    if (::kill(pid, 0) != 0) return true;
    const std::string stat =
        read_file("/proc/" + pid_text.substr(0, pid_text.find('\n')) + "/stat");
    // The state letter follows the last `)`, since the command name inside the parentheses may
    // itself contain `)`. The pid text is cut at its newline to form the `/proc` path.
    const auto state_at = stat.rfind(')');
    return state_at != std::string::npos && stat.compare(state_at, 3, ") Z") == 0;
  });
}

// A probe that never answers, and one cancelled while it waits: both end, kill the fake
// with what it started, and answer "aac"; only the timed-out answer is remembered.
TEST(DetectAacEncoder, HungProbeEndsAtItsBoundOrOnCancel) {
  struct Case {
    const char* name;
    const char* hang;  // shell code that keeps the first run from answering
    bool cancel;
    const char* answer_after;  // of a second call without cancel
  };
  const Case cases[] = {
      {"silent with its pipes open", "sleep 30", false, "aac"},
      {"pipes closed, still running", "exec >/dev/null 2>&1; sleep 30", false, "aac"},
      {"cancelled", "sleep 30", true, "aac_at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto fake = dir / "ffmpeg";
    const std::string runs = (dir / "runs").string();
    const std::string helper = (dir / "helper-pid").string();
    // The first run starts a helper in its process group and hangs; later runs answer.
    write_script(fake, "echo run >> '" + runs + "'\n" + "if [ \"$(wc -l < '" + runs +
                           "')\" -eq 1 ]; then sleep 30 & echo $! > '" + helper + "'; " + c.hang +
                           "; fi\n" + "echo ' A..... aac_at AudioToolbox'\n");
    std::atomic<bool> cancel{false};
    std::thread raiser;
    if (c.cancel) {
      // Raised once the fake has started its helper and hangs, however long a busy machine
      // takes to get it there.
      raiser = std::thread([&cancel, &helper] {
        eventually([&] { return !read_file(helper).empty(); });
        cancel.store(true);
      });
    }
    // With cancel, the bound is far away: only the flag can end the probe in time. Without,
    // the bound leaves a busy machine ample time to start the fake's helper before it ends
    // the probe.
    const auto bound =
        c.cancel ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(5000);
    // All three runs answer the fallback, whether they end at the bound or on the flag.
    EXPECT_EQ(detail::detect_aac_encoder_within(fake, &cancel, bound), "aac");
    if (raiser.joinable()) raiser.join();
    // The helper is a separate process in the fake's group. Its being gone shows that the whole
    // group was killed, not just the script.
    EXPECT_TRUE(process_gone(read_file(dir / "helper-pid")));

    // The timed-out answer is cached: the second call returns `aac` without running the fake, so
    // the run count stays at 1. A cancelled probe is not cached, so the fake runs again and
    // answers `aac_at`.
    EXPECT_EQ(detect_aac_encoder(fake), c.answer_after);
    EXPECT_EQ(run_count(dir), c.cancel ? 2 : 1);
  }
}

}  // namespace
}  // namespace corvantis::media_io
