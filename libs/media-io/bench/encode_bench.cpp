// Encode timing against plain ffmpeg encoding the same samples in the same run, and the WAV
// writer against writing the raw float bytes.
//
// The plain ffmpeg reference reads the samples from a raw file and gets the same codec
// arguments, so the ratio BM_EncodeOutput / BM_PlainFfmpeg is our overhead (pipe feeding,
// threads, polling) over ffmpeg itself.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/ffmpeg_discovery.hpp"
#include "corvantis/media_io/wav_writer.hpp"
#include "ffmpeg/subprocess.hpp"
#include "posix_fd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvantis::media_io;

// These two constants fix the layout of the samples, the raw file and ffmpeg's -ar and -ac.
constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kChannels = 2;

// 10 s of stereo sine: 882000 floats, built once. i / 2 gives both channels of a frame the same
// phase, so indices 0 and 1 are sin(0), and 2 and 3 are 0.5·sin(0.0627).
const std::vector<float>& samples() {
  static const std::vector<float> data = [] {
    std::vector<float> out(std::size_t{kRate} * kChannels * 10);  // 10 s of stereo
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i / 2) * 0.0627));
    }
    return out;
  }();
  return data;
}

// Made once on first use; main removes it after every benchmark has run.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "corvantis-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

// Writes the samples' raw bytes once in host order. BM_PlainFfmpeg reads them back with -f f32le
// at the same rate and channel count.
const fs::path& raw_samples_file() {
  static const fs::path file = [] {
    const fs::path path = work_dir() / "samples.f32";
    detail::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const auto& data = samples();
    (void)detail::write_all(fd.get(), std::as_bytes(std::span(data)));
    return path;
  }();
  return file;
}

// Pairs the TrackInfo given to encode_output with the arguments given to plain ffmpeg, so both
// encode to the same settings.
struct Format {
  const char* extension;
  TrackInfo info;
  std::vector<std::string> codec_args;  // what encode_output passes for this source
};

// 0 is flac, 1 mp3, 2 aiff, and any other index is m4a; the registrations pass 0..3.
Format format(int index) {
  TrackInfo flac;
  flac.codec = "flac";
  flac.bits_per_sample = 16;
  TrackInfo mp3;
  mp3.codec = "mp3";
  mp3.bitrate_bps = 320000;
  TrackInfo aiff;
  aiff.codec = "pcm_s16be";
  aiff.bits_per_sample = 16;
  TrackInfo aac;
  aac.codec = "aac";
  aac.bitrate_bps = 256000;
  switch (index) {
    case 0:
      return {"flac", flac, {"-c:a", "flac", "-sample_fmt", "s16"}};
    case 1:
      return {"mp3", mp3, {"-c:a", "libmp3lame", "-b:a", "320k"}};
    case 2:
      return {"aiff", aiff, {"-c:a", "pcm_s16be", "-write_id3v2", "1"}};
    default:
      return {"m4a",
              aac,
              {"-c:a", "aac", "-aac_tns", "0", "-aac_pns", "0", "-b:a", "256000", "-movflags",
               "+faststart"}};
  }
}

// Every iteration rewrites the same output path from the same samples. UseRealTime is set because
// the encoding runs outside this thread, where this process's CPU time would miss it.
void BM_EncodeOutput(benchmark::State& state) {
  const Format f = format(static_cast<int>(state.range(0)));
  state.SetLabel(f.extension);
  const fs::path output = work_dir() / (std::string("ours.") + f.extension);
  for (auto _ : state) {
    const auto result =
        encode_output(output, work_dir() / "no-source", samples(), kChannels, kRate, f.info, false);
    if (!result) state.SkipWithError(result.error().to_string().c_str());
  }
}
BENCHMARK(BM_EncodeOutput)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFfmpeg(benchmark::State& state) {
  const Format f = format(static_cast<int>(state.range(0)));
  state.SetLabel(f.extension);
  const auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) {
    state.SkipWithError("ffmpeg not found");
    return;
  }
  const fs::path output = work_dir() / (std::string("plain.") + f.extension);
  // Built once outside the loop. "-y" lets each iteration overwrite the previous output, and the
  // "file:" prefix makes ffmpeg take the path as a plain file.
  std::vector<std::string> args{"-y",        "-hide_banner",
                                "-loglevel", "error",
                                "-f",        "f32le",
                                "-ar",       std::to_string(kRate),
                                "-ac",       std::to_string(kChannels),
                                "-i",        "file:" + raw_samples_file().string()};
  // The codec options sit after the input and before the output path, so they apply to the output.
  args.insert(args.end(), f.codec_args.begin(), f.codec_args.end());
  args.push_back("file:" + output.string());
  // Each iteration spawns ffmpeg and waits for it to exit, so process startup is in the timing, as
  // it is for encode_output.
  for (auto _ : state) {
    auto child = detail::spawn_child(*ffmpeg, args, detail::ChildStdio::Null,
                                     detail::ChildStdio::Null, detail::ChildStdio::Null);
    if (!child) {
      state.SkipWithError("ffmpeg could not be started");
      return;
    }
    const auto exit = detail::wait_child(child->pid);
    if (!exit || !exit->success()) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_PlainFfmpeg)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The WAV writer at 16, 24 and 32-bit float against writing the raw float bytes.
void BM_WriteWav(benchmark::State& state) {
  // Argument 0 is the bit depth and argument 1 is nonzero for float: 16 and 24 are integer, and 32
  // is float.
  const auto bits = static_cast<std::uint16_t>(state.range(0));
  const bool is_float = state.range(1) != 0;
  const fs::path output = work_dir() / "ours.wav";
  for (auto _ : state) {
    const auto result = write_wav_direct(output, samples(), kChannels, kRate, bits, is_float);
    if (!result) state.SkipWithError(result.error().to_string().c_str());
  }
  // Counted as 4 bytes per input float at every bit depth. That is 3,528,000 bytes per iteration,
  // so all three depths are rated against the same input size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * samples().size() * 4));
}
BENCHMARK(BM_WriteWav)->Args({16, 0})->Args({24, 0})->Args({32, 1})->Unit(benchmark::kMillisecond);

void BM_RawFloatWrite(benchmark::State& state) {
  const fs::path output = work_dir() / "raw.bin";
  for (auto _ : state) {
    // O_TRUNC starts each iteration from an empty file, and UniqueFd closes it at the end of the
    // iteration.
    detail::UniqueFd fd(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    (void)detail::write_all(fd.get(), std::as_bytes(std::span(samples())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * samples().size() * 4));
}
BENCHMARK(BM_RawFloatWrite)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of using the library's main, so the work directory is removed after all
// benchmarks. The error_code overload of remove_all reports failure without throwing.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(work_dir(), ignored);
  return 0;
}
