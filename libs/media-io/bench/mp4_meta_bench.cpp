// The M4A metadata copy of a 64 MiB output against copying the same file with
// std::filesystem::copy_file in the same run. The ratio BM_CopyM4aMetadata /
// BM_PlainFileCopy is the cost of the rewrite (two moov reads, merge, offset shift and
// the streamed copy) over the system's own file copy.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "mp4/mp4_meta.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvantis::media_io;

// 64 MiB, 67,108,864 bytes, of media data.
constexpr std::size_t kMediaBytes = std::size_t{64} << 20;

// Writes the 32-bit big-endian size, which includes the 8-byte header, then the four type
// characters, then the payload. A 16-byte payload gives a size of 24.
void put_box(std::string& out, const char* type, const std::string& payload) {
  const auto size = static_cast<std::uint32_t>(payload.size() + 8);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(size >> shift));
  out.append(type, 4);
  out += payload;
}

std::string boxed(const char* type, const std::string& payload) {
  std::string out;
  put_box(out, type, payload);
  return out;
}

std::string be32(std::uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
  return out;
}

// source holds the metadata to copy: two ilst entries and a one-byte mdat. original has no
// metadata, and its 64 MiB mdat sits behind a moov of chunk offsets.
struct Files {
  fs::path dir;
  fs::path source;
  fs::path original;
  fs::path destination;

  Files() {
    std::string pattern = (fs::temp_directory_path() / "corvantis-mp4-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    source = dir / "source.m4a";
    original = dir / "original.m4a";
    destination = dir / "out.m4a";

    const std::string ftyp = boxed("ftyp", "M4A " + be32(512) + "M4A isom");
    const std::string data = boxed("data", be32(1) + be32(0) + "Benchmark Artist");
    const std::string ilst = boxed("ilst", boxed("\xA9"
                                                 "ART",
                                                 data) +
                                               boxed("\xA9nam", data));
    const std::string hdlr = boxed("hdlr", std::string(8, '\0') + "mdir" + std::string(13, '\0'));
    const std::string meta = boxed("meta", std::string(4, '\0') + hdlr + ilst);
    write(source, ftyp + boxed("moov", boxed("udta", meta)) + boxed("mdat", "x"));

    // 4,000 chunks spread over the media data, moov ahead of it.
    std::string entries = be32(0) + be32(4000);
    // Six 8-byte headers (moov, trak, mdia, minf, stbl, stco), plus 8 for stco's version and flags
    // and entry count, plus 4000 four-byte entries: 16,056 bytes.
    const std::size_t moov_size = 8 + 8 + 8 + 8 + 8 + 8 + 8 + 4000 * 4;
    // The extra 8 skips the mdat header, so the first offset points at the first media byte.
    const std::size_t media_start = ftyp.size() + moov_size + 8;
    for (std::uint32_t i = 0; i < 4000; ++i) {
      // Chunks are 67108864 / 4000 = 16777 bytes apart (integer division), all inside the mdat.
      entries += be32(static_cast<std::uint32_t>(media_start + i * (kMediaBytes / 4000)));
    }
    const std::string stbl = boxed("stbl", boxed("stco", entries));
    const std::string moov = boxed("moov", boxed("trak", boxed("mdia", boxed("minf", stbl))));
    write(original, ftyp + moov + boxed("mdat", std::string(kMediaBytes, '\x5a')));
  }

  // Runs at program exit, since the only instance is a function static.
  ~Files() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

// The 64 MiB file is written on first use, before the first benchmark's timed loop starts.
Files& files() {
  static Files instance;
  return instance;
}

void BM_CopyM4aMetadata(benchmark::State& state) {
  auto& f = files();
  for (auto _ : state) {
    // The copy is paused, so each iteration starts from the metadata-free original and only
    // copy_m4a_metadata is timed.
    state.PauseTiming();
    fs::copy_file(f.original, f.destination, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    if (!copy_m4a_metadata(f.source, f.destination, true)) state.SkipWithError("copy failed");
  }
  // Only the media bytes are counted, the same figure BM_PlainFileCopy uses, so the two rates
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMediaBytes));
}

void BM_PlainFileCopy(benchmark::State& state) {
  auto& f = files();
  for (auto _ : state) {
    fs::copy_file(f.original, f.destination, fs::copy_options::overwrite_existing);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMediaBytes));
}

// Real time is used because much of both copies is spent waiting on file I/O, not on CPU.
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyM4aMetadata)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
