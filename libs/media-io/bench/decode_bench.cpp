// Decoding and fingerprint timing against references measured in the same run.
//
// BM_DecodeToFloats (open_audio + decode_next_packet to interleaved floats) against
// BM_PlainLibraryDecode (the decoding library's own read-and-decode loop on the same file,
// without our reader, conversion or blocks): the ratio is our overhead per file.
// BM_Fingerprint against BM_PlainRead (reading the file in the same 64 KiB pieces): the
// ratio is the cost of hashing over reading.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvantis::media_io;

// The index into this array is the fixture index and the benchmark argument from DenseRange(0, 2),
// and it also picks each run's label.
const char* const kFormats[] = {"wav", "flac", "mp3"};

// 60 s of stereo noise at 44.1 kHz in each format, made once per run.
const fs::path& fixture(int format) {
  // Static local: the temporary directory and all three files are made on the first call and
  // shared by every benchmark. If mkdtemp or an ffmpeg command fails, the whole run aborts.
  static const std::vector<fs::path> files = [] {
    std::string pattern = (fs::temp_directory_path() / "corvantis-decode-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path dir = pattern;
    std::vector<fs::path> made;
    for (const char* extension : kFormats) {
      const fs::path file = dir / (std::string("noise.") + extension);
      // The command goes through the shell to the ffmpeg executable. Only mp3 gets an explicit
      // encoder and bit rate; for wav and flac, ffmpeg picks the codec from the file extension.
      const std::string command =
          "ffmpeg -nostdin -loglevel error -f lavfi -i anoisesrc=d=60:c=pink:r=44100:a=0.3 "
          "-ac 2 " +
          std::string(extension == std::string("mp3") ? "-c:a libmp3lame -b:a 256k " : "") +
          file.string();
      if (std::system(command.c_str()) != 0) std::abort();
      made.push_back(file);
    }
    return made;
  }();
  // format must lie in 0..2, the range that the DenseRange registrations pass.
  return files[static_cast<std::size_t>(format)];
}

void BM_DecodeToFloats(benchmark::State& state) {
  const fs::path& file = fixture(static_cast<int>(state.range(0)));
  std::int64_t samples = 0;
  // Each iteration opens the file again and decodes it to the end, so the open cost is in every
  // timing, as it is in the reference.
  for (auto _ : state) {
    auto audio = open_audio(file);
    if (!audio) {
      state.SkipWithError(audio.error().to_string().c_str());
      return;
    }
    for (;;) {
      auto block = decode_next_packet(*audio);
      // A decode error ends the loop the same way an empty optional (end of stream) does.
      if (!block || !block->has_value()) break;
      // size() counts interleaved floats, frames times channels, which matches the reference's
      // nb_samples times nb_channels.
      samples += static_cast<std::int64_t>((*block)->size());
      benchmark::DoNotOptimize((*block)->data());
    }
  }
  // The total across all iterations lets the library report samples per second.
  state.SetItemsProcessed(samples);
  state.SetLabel(kFormats[state.range(0)]);
}
BENCHMARK(BM_DecodeToFloats)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_PlainLibraryDecode(benchmark::State& state) {
  const fs::path& file = fixture(static_cast<int>(state.range(0)));
  // Called before the timed loop, so it adds nothing to the measured time.
  quiet_library_logging();
  std::int64_t samples = 0;
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
      state.SkipWithError("open failed");
      return;
    }
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, parameters);
    // Keeps the reference decoder to one thread.
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Each packet of the chosen stream is sent, then every frame it yields is drained. Packets of
    // other streams are only released.
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0) {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
          // Widened before the multiply. An mp3 frame of 1152 samples in stereo adds 2304.
          samples += std::int64_t{frame->nb_samples} * frame->ch_layout.nb_channels;
          benchmark::DoNotOptimize(frame->extended_data[0]);
        }
      }
      av_packet_unref(packet);
    }
    // Freed in reverse order of allocation, inside the loop, so each iteration pays the full setup
    // and teardown.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
  state.SetItemsProcessed(samples);
  state.SetLabel(kFormats[state.range(0)]);
}
BENCHMARK(BM_PlainLibraryDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Fingerprint(benchmark::State& state) {
  // Only the wav fixture, index 0, is hashed and read.
  const fs::path& file = fixture(0);
  for (auto _ : state) {
    auto fingerprint = sha256_file_fingerprint(file);
    benchmark::DoNotOptimize(fingerprint);
  }
  // Each iteration covers the whole file once, so bytes equal iterations times the file size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  const fs::path& file = fixture(0);
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    // Reads in 64 KiB pieces until read returns 0 at end of file or a negative value.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    while (::read(fd, buffer.data(), buffer.size()) > 0) benchmark::DoNotOptimize(buffer.data());
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace
