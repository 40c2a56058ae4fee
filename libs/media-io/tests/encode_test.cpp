// encode_output end to end: the WAV branch, fake ffmpeg executables for the failure paths,
// and round trips through the installed ffmpeg.

#include "corvantis/media_io/encode.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

// Writes `body` behind a `/bin/sh` shebang and sets the mode to owner read, write and execute so
// the fake runs directly. The default replace option also clears any group and other bits.
void write_script(const std::filesystem::path& file, const std::string& body) {
  write_file(file, "#!/bin/sh\n" + body);
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// Sample i is (i % 100) / 200, so values repeat every 100 samples and stay within 0 to 0.495. For
// example, i = 150 gives 0.25. No value reaches full scale.
std::vector<float> ramp(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i % 100) / 200.0f;
  return samples;
}

// Fills only the codec, bit depth and float flag that these tests vary. Every other TrackInfo
// field keeps its default.
TrackInfo info_of(std::string codec, std::optional<std::uint16_t> bits, bool is_float = false) {
  TrackInfo info;
  info.codec = std::move(codec);
  info.bits_per_sample = bits;
  info.is_float = is_float;
  return info;
}

// --- dispatch and the WAV branch -----------------------------------------------------------

TEST(EncodeOutput, WavWidthFollowsTheSource) {
  // `header_bytes` is the expected WAV header size: 68 for the wider formats here, 44 for 16-bit.
  // `format_bits` is the depth expected in the header. Unnamed codecs go by their bit count: 12
  // bits is raised to 16, but 31 bits falls to 24 rather than rising to 32.
  struct Case {
    TrackInfo info;
    std::size_t header_bytes;
    std::size_t bytes_per_sample;
    std::uint16_t format_bits;
  };
  const Case cases[] = {
      {info_of("pcm_f32le", 32, true), 68, 4, 32},
      {info_of("pcm_s24le", 24), 68, 3, 24},
      {info_of("", 12), 44, 2, 16},  // a codec not named, 12 bits deep
      {info_of("mp3", std::nullopt), 44, 2, 16},
      {info_of("pcm_s32le", 32), 68, 4, 32},
      {info_of("", 31), 68, 3, 24},
  };
  // Each case gets a fresh directory. The named source does not exist, so no source chunks can be
  // carried into the output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info.codec);
    TempDir dir;
    const auto samples = ramp(10);
    ASSERT_TRUE(
        encode_output(dir / "out.wav", dir / "missing.wav", samples, 2, 44100, c.info, true));
    const std::string bytes = read_file(dir / "out.wav");
    // The sample count is 10 values in total, not 10 frames. For pcm_s24le that gives 68 + 10 * 3
    // = 98 bytes.
    EXPECT_EQ(bytes.size(), c.header_bytes + 10 * c.bytes_per_sample);
    // In the standard WAV layout, offset 34 is the low byte of the fmt chunk's bits-per-sample
    // field. Every expected depth fits in that one byte.
    EXPECT_EQ(static_cast<unsigned char>(bytes[34]), c.format_bits);
  }
}

TEST(EncodeOutput, WavOutputGetsTheSourceChunksAndNeedsNoFfmpeg) {
  TempDir dir;
  const auto source = dir / "source.wav";
  ASSERT_TRUE(test_support::make_tone(source, 0.05, 440, -6, 44100, 2));
  // Clearing the variable and pointing PATH at an empty temp folder removes every way to find
  // ffmpeg. Success here therefore proves the WAV branch is native.
  ScopedEnv no_variable("CORVANTIS_FFMPEG_PATH", std::nullopt);
  ScopedEnv no_path("PATH", dir.path().string());
  // A LIST chunk appended after the data chunk of the source.
  std::string bytes = read_file(source);
  // 14 bytes in all: the id, a little-endian size of 5, the 5-byte payload, and one pad byte so
  // the chunk ends on an even length.
  const std::string list = std::string("LIST") + std::string("\x05\0\0\0", 4) + "INFOx" + '\0';
  bytes += list;
  // The RIFF size at offset 4 counts everything after its own 8 bytes. It must be rewritten so the
  // grown source stays a well-formed RIFF file.
  const auto riff_size = static_cast<std::uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((riff_size >> (8 * i)) & 0xFF);
  write_file(source, bytes);

  const auto samples = ramp(100);
  // No extension: written as WAV.
  ASSERT_TRUE(
      encode_output(dir / "out", source, samples, 2, 44100, info_of("pcm_s16le", 16), false));
  const std::string out = read_file(dir / "out");
  // The source's chunk sits after its data chunk, yet in the output it lands at offset 36. That is
  // straight after the RIFF header and fmt chunk, ahead of the data chunk.
  EXPECT_EQ(out.substr(36, list.size()), list);
  // 44 header bytes, the 14-byte chunk, then 100 samples at 2 bytes each for 16-bit output.
  EXPECT_EQ(out.size(), 44 + list.size() + 200);
}

TEST(EncodeOutput, DispatchErrors) {
  TempDir dir;
  ScopedEnv no_variable("CORVANTIS_FFMPEG_PATH", std::nullopt);
  ScopedEnv no_path("PATH", dir.path().string());
  const auto samples = ramp(4);
  const auto info = info_of("vorbis", std::nullopt);

  // The extension is matched case-insensitively and reported in lower case. `.ogg` is rejected
  // outright, before any ffmpeg lookup.
  auto result = encode_output(dir / "x.OGG", dir / "s.flac", samples, 2, 44100, info, false);
  EXPECT_EQ(result.error(), MediaIoError::unsupported("Unsupported format for encoding: .ogg"));

  // `.m4a` is an accepted format but needs ffmpeg, so the not-found text names the extension that
  // required it.
  result = encode_output(dir / "x.M4A", dir / "s.flac", samples, 2, 44100, info, false);
  EXPECT_EQ(result.error(),
            MediaIoError::unsupported(
                "FFmpeg binary was not found on PATH or beside Corvantis for .m4a encoding. WAV "
                "and lossless MP3 FrameGain work natively without FFmpeg; install FFmpeg on PATH "
                "for FLAC, AIFF, M4A, or limiter MP3 re-encoding."));

  // A FLAC source is written as FLAC whatever its copy is named.
  result =
      encode_output(dir / "x.ogg", dir / "s.flac", samples, 2, 44100, info_of("flac", 16), false);
  // A flac codec overrides the `.ogg` name, so the message names `.flac`. The codec, not the
  // output name, chose the format.
  EXPECT_EQ(result.error(),
            MediaIoError::unsupported(
                "FFmpeg binary was not found on PATH or beside Corvantis for .flac encoding. WAV "
                "and lossless MP3 FrameGain work natively without FFmpeg; install FFmpeg on PATH "
                "for FLAC, AIFF, M4A, or limiter MP3 re-encoding."));

  // With the flag already raised, the call reports cancellation rather than the missing ffmpeg.
  // The empty folder shows nothing was written.
  std::atomic<bool> cancel{true};
  result = encode_output(dir / "x.flac", dir / "s.flac", samples, 2, 44100, info, false, &cancel);
  EXPECT_EQ(result.error(), MediaIoError::cancelled());
  EXPECT_TRUE(dir.entries().empty());
}

// --- fake ffmpeg executables ---------------------------------------------------------------

struct FakeFfmpeg {
  // Members are built in declaration order, so `dir` exists before the paths derived from it. In
  // reverse order, `env` restores the variable before the folder is removed.
  TempDir dir;
  std::filesystem::path program = dir / "fake-ffmpeg";
  std::filesystem::path source = dir / "source.flac";
  std::filesystem::path output = dir / "out.flac";
  std::optional<ScopedEnv> env;

  explicit FakeFfmpeg(const std::string& body) {
    write_script(program, body);
    write_file(source, "a source");
    // The variable is set only after the script and source are written, so the fake is runnable as
    // soon as lookup can see it.
    env.emplace("CORVANTIS_FFMPEG_PATH", program.string());
  }
};

// `$0` is the script's own path. Every argument goes one per line into `fake-ffmpeg.args`, and
// standard input is saved whole to `fake-ffmpeg.input`.
TEST(EncodeOutputFake, ArgumentsArriveVerbatim) {
  FakeFfmpeg fake(
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
      "cat > \"$0.input\"\n");
  // A source name full of shell syntax must reach the fake unchanged as a single argument behind
  // `file:`.
  const auto source = fake.dir / "-i x; rm -rf $HOME.flac";
  write_file(source, "tagged source");
  const auto samples = ramp(40000);
  ASSERT_TRUE(encode_output(fake.output, source, samples, 2, 48000, info_of("flac", 24), true));

  const std::string args = read_file(fake.dir / "fake-ffmpeg.args");
  // The expected arguments read raw s32le samples from pipe 0 and take the source as a second
  // input. Optional video streams are copied from it, data and subtitle streams dropped, and
  // metadata mapped from it. Each gain tag is set empty so it is cleared.
  const std::string expected =
      "-y\n-hide_banner\n-loglevel\nerror\n-f\ns32le\n-ar\n48000\n-ac\n2\n-thread_queue_size\n256\n"
      "-i\npipe:0\n-i\nfile:" +
      source.string() +
      "\n-map\n0:a\n-map\n1:v?\n-c:v\ncopy\n-dn\n-sn\n-map_metadata\n1\n-c:a\nflac\n-sample_fmt\n"
      "s32\n-bits_per_raw_sample\n24\n-metadata\nREPLAYGAIN_TRACK_GAIN=\n-metadata\n"
      "REPLAYGAIN_TRACK_PEAK=\n-metadata\nREPLAYGAIN_ALBUM_GAIN=\n-metadata\n"
      "REPLAYGAIN_ALBUM_PEAK=\n-metadata\niTunNORM=\n-metadata\nMP3GAIN_MINMAX=\n-metadata\n"
      "MP3GAIN_ALBUM_MINMAX=\n-metadata\nMP3GAIN_UNDO=\nfile:" +
      fake.output.string() + "\n";
  EXPECT_EQ(args, expected);
  // The 24-bit encoder's own words: each sample scaled to 32 bits and rounded.
  const std::string input = read_file(fake.dir / "fake-ffmpeg.input");
  // 24-bit FLAC still receives 4 bytes per sample, because the pipe format is s32le.
  ASSERT_EQ(input.size(), samples.size() * 4);
  std::vector<std::int32_t> words(samples.size());
  std::memcpy(words.data(), input.data(), input.size());  // little-endian host
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Each word is the sample scaled by 2^31 and rounded. For example, 0.25 becomes lrint(0.25 *
    // 2147483648) = 536870912.
    ASSERT_EQ(words[i], std::lrint(static_cast<double>(samples[i]) * 2147483648.0)) << i;
  }
}

// The fake prints the mjpeg line only when an argument is exactly `mjpeg`. Every run logs itself
// and writes a byte that is not valid UTF-8. The expected text shows the final attempt's standard
// error, mjpeg line included, with the bad byte replaced in the message. The large input makes the
// ignored writer error likely.
TEST(EncodeOutputFake, EveryAttemptFailingReportsTheLastErrorText) {
  // Exits at once without reading its input: the writer's broken pipe is not reported.
  FakeFfmpeg fake(
      "for a in \"$@\"; do [ \"$a\" = mjpeg ] && echo 'cover as mjpeg failed' >&2; "
      "done\necho \"run\" >> \"$0.runs\"\nprintf 'bad \\377 cover\\n' >&2\nexit 3\n");
  const auto samples = ramp(1 << 20);
  const auto result =
      encode_output(fake.output, fake.source, samples, 2, 44100, info_of("flac", 16), false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            MediaIoError::unsupported(
                "FFmpeg encode failed: cover as mjpeg failed\nbad \xEF\xBF\xBD cover\n"));
  // Exactly two attempts run before the call gives up.
  EXPECT_EQ(read_file(fake.dir / "fake-ffmpeg.runs"), "run\nrun\n");
}

TEST(EncodeOutputFake, MissingSourceMeansOneAttemptWithoutSecondInput) {
  // Each run appends its full argument list as one line, so the line count is the number of
  // attempts.
  FakeFfmpeg fake("echo \"$*\" >> \"$0.runs\"\nexit 1\n");
  const auto samples = ramp(8);
  const auto missing = fake.dir / "gone.flac";
  EXPECT_FALSE(encode_output(fake.output, missing, samples, 2, 44100, info_of("flac", 16), false));
  // Source equal to the output: treated as missing.
  EXPECT_FALSE(
      encode_output(fake.source, fake.source, samples, 2, 44100, info_of("flac", 16), false));
  // One attempt per call, two in all, and no `-map` anywhere: without a usable source there is no
  // second input to map.
  const std::string runs = read_file(fake.dir / "fake-ffmpeg.runs");
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2);
  EXPECT_EQ(runs.find("-map"), std::string::npos);
}

TEST(EncodeOutputFake, SuccessWithoutReadingInputIsABrokenPipeError) {
  // A zero exit does not make the encode succeed. With 4 MiB of samples left unread, the writer's
  // broken pipe becomes the result.
  FakeFfmpeg fake("exit 0\n");
  const auto samples = ramp(1 << 20);
  const auto result =
      encode_output(fake.output, fake.source, samples, 2, 44100, info_of("flac", 16), false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), MediaIoError::io(std::make_error_code(std::errc::broken_pipe)));
}

// The fake drains its input first, so the writer succeeds and only the captured standard error is
// under test.
TEST(EncodeOutputFake, HugeErrorOutputIsCutToHeadMarkerAndTail) {
  // 100,000 bytes: "0000000\n0000001\n..." (8 bytes per line), then fail.
  FakeFfmpeg fake(
      "cat > /dev/null\ni=0; while [ $i -lt 12500 ]; do printf '%07d\\n' $i; "
      "i=$((i+1)); done >&2\nexit 1\n");
  // Rebuilds the same 100,000 bytes locally so the head and tail can be compared byte for byte.
  std::string all;
  for (int i = 0; i < 12500; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "%07d\n", i);
    all += line;
  }
  const auto samples = ramp(16);
  const auto missing = fake.dir / "gone.flac";
  const auto result =
      encode_output(fake.output, missing, samples, 2, 44100, info_of("flac", 16), false);
  ASSERT_FALSE(result);
  const std::string prefix = "FFmpeg encode failed: ";
  const std::string text = result.error().message();
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
  const std::string captured = text.substr(prefix.size());
  const std::string marker = "\n...[stderr truncated]...\n";
  // The capture must hold more than the 32768-byte head plus the marker, so some tail survives. It
  // is capped at 65536 bytes in total.
  ASSERT_GT(captured.size(), 32768 + marker.size());
  EXPECT_LE(captured.size(), 65536u);
  EXPECT_EQ(captured.substr(0, 32768), all.substr(0, 32768));
  EXPECT_EQ(captured.substr(32768, marker.size()), marker);
  const std::string tail = captured.substr(32768 + marker.size());
  EXPECT_EQ(all.substr(all.size() - tail.size()), tail);  // the most recent output
}

TEST(EncodeOutputFake, ProgressRestartsWithEachAttempt) {
  FakeFfmpeg fake("cat > /dev/null\necho failed >&2\nexit 1\n");
  // 32868 samples at 4 bytes each is 131472 bytes. Reports come every 65536 bytes plus one at the
  // end, giving cumulative totals of 65536, 131072 and 131472.
  const auto samples = ramp(16384 * 2 + 100);
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> calls;
  const EncodeProgress progress = [&](std::uint32_t pid, std::uint64_t bytes) {
    std::lock_guard lock(mutex);
    calls.emplace_back(pid, bytes);
  };
  // An output fed float samples: 4 bytes each.
  EXPECT_FALSE(encode_output(fake.dir / "out.aiff", fake.source, samples, 2, 44100,
                             info_of("pcm_s16be", 16), false, nullptr, progress));
  // Two attempts of three reports each. Totals restart at each attempt, the process id stays fixed
  // within an attempt, and it differs between attempts.
  ASSERT_EQ(calls.size(), 6u);
  const std::uint64_t totals[] = {65536, 131072, 131472};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(calls[i].second, totals[i % 3]);
    EXPECT_EQ(calls[i].first, calls[i / 3 * 3].first);
  }
  EXPECT_NE(calls[0].first, calls[3].first);
}

TEST(EncodeOutputFake, CancelKillsTheEncodeAndEverythingItStarted) {
  // Reads one slice, then waits in a child of its own that also holds both pipes: the call
  // returns only if the whole process group is killed.
  FakeFfmpeg fake("head -c 65536 > /dev/null\nsleep 1000\n");
  std::atomic<bool> cancel{false};
  const auto samples = ramp(1 << 20);
  // The first report comes after the fake has read its 65536-byte slice. It raises the flag while
  // the fake's child still sleeps.
  const EncodeProgress progress = [&](std::uint32_t, std::uint64_t) { cancel = true; };
  const auto result = encode_output(fake.output, fake.source, samples, 2, 44100,
                                    info_of("flac", 16), false, &cancel, progress);
  EXPECT_EQ(result.error(), MediaIoError::cancelled());
}

TEST(EncodeOutputFake, ProcessEndedBySignalIsAFailedAttempt) {
  // `$$` is the shell itself, so the fake dies by signal 9 after draining its input. A missing
  // source keeps it to one attempt.
  FakeFfmpeg fake("cat > /dev/null\nkill -9 $$\n");
  const auto samples = ramp(16);
  const auto result = encode_output(fake.output, fake.dir / "gone.flac", samples, 2, 44100,
                                    info_of("flac", 16), false);
  EXPECT_EQ(result.error(),
            MediaIoError::unsupported("FFmpeg encode failed: ffmpeg was ended by signal 9\n"));
}

TEST(EncodeOutputFake, UnstartableExecutableIsIoError) {
  TempDir dir;
  // 12 bytes that are marked executable but are no runnable program, so starting the process
  // fails.
  write_file(dir / "ffmpeg", std::string("\x7F"
                                         "ELF garbage",
                                         12));
  std::filesystem::permissions(dir / "ffmpeg", std::filesystem::perms::owner_all);
  ScopedEnv variable("CORVANTIS_FFMPEG_PATH", (dir / "ffmpeg").string());
  const auto samples = ramp(16);
  const auto result = encode_output(dir / "out.mp3", dir / "gone.mp3", samples, 2, 44100,
                                    info_of("mp3", std::nullopt), false);
  ASSERT_FALSE(result);
  // A start failure is reported as an I/O error, not as a failed encode attempt.
  EXPECT_EQ(result.error().kind(), MediaIoError::Kind::Io);
}

TEST(EncodeOutputFake, WriterExceptionIsReportedAsPanic) {
  FakeFfmpeg fake("cat > /dev/null\nexit 0\n");
  const auto samples = ramp(16);
  // A throwing progress callback runs on the writer thread. The exception is caught there and
  // turned into this fixed I/O message instead of escaping.
  const EncodeProgress progress = [](std::uint32_t, std::uint64_t) {
    throw std::runtime_error("callback failed");
  };
  const auto result = encode_output(fake.output, fake.source, samples, 2, 44100,
                                    info_of("flac", 16), false, nullptr, progress);
  EXPECT_EQ(result.error(),
            MediaIoError::io_message("Encoder writer thread panicked unexpectedly"));
}

}  // namespace
}  // namespace corvantis::media_io
