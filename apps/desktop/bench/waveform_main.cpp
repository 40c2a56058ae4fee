// waveform FILE [REPEATS]: the cost of one waveform preview against the reads it needs.
//
// Per file, each timed REPEATS times (default 5) and reported as the median in seconds:
//   miss    a preview with an empty waveform cache (hash, decode, hash, store)
//   hit     a preview served from the cache (one hash pass, no decode)
//   no_cache  a preview without a cache (no lookup, no store)
//   decode  open_audio + decode_next_packet to the end, nothing else
//   hash    one sha256_file_fingerprint pass
// then the ratios miss / (decode + 2 x hash) and hit / hash, and the peak resident
// memory after the first preview (measured first, so nothing else has grown it yet).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/cancel_flag.hpp"
#include "corvantis/desktop/waveform.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/fingerprint.hpp"

namespace {

namespace desktop = corvantis::desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "waveform: %s\n", what.c_str());
  std::exit(1);
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Median seconds of `repeats` runs; `prepare` runs untimed before each.
double median_seconds(int repeats, const std::function<void()>& run,
                      const std::function<void()>& prepare = {}) {
  std::vector<double> seconds;
  for (int i = 0; i < repeats; ++i) {
    if (prepare) prepare();
    const auto start = Clock::now();
    run();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

void decode_all(const fs::path& file) {
  auto opened = corvantis::media_io::open_audio(file);
  if (!opened) fail(opened.error().to_string());
  for (;;) {
    auto packet = corvantis::media_io::decode_next_packet(*opened);
    if (!packet) fail(packet.error().to_string());
    if (!packet->has_value()) break;
  }
}

std::string hash(const fs::path& file) {
  auto digest = corvantis::media_io::sha256_file_fingerprint(file);
  if (!digest) fail(digest.error().message());
  return *digest;
}

// A private scratch folder for the libraries of the run, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string name = (fs::temp_directory_path() / "corvantis-waveform-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) fail("cannot create a scratch folder");
    path_ = name;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: waveform FILE [REPEATS]\n");
    return 2;
  }
  const fs::path file = argv[1];
  const int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  ScratchDir dir;
  const std::string fingerprint = hash(file);
  const desktop::CancelFlag cancel;

  // A fresh library per miss, so every miss decodes.
  int generation = 0;
  std::optional<corvantis::cache::CacheDb> db;
  auto fresh_db = [&] {
    db.reset();
    auto opened =
        corvantis::cache::open_cache_database(dir.path() / fmt::format("miss{}.db", generation++));
    if (!opened) fail(opened.error().to_string());
    db = std::move(*opened);
    // A library in use: its files exist and hold a row already.
    corvantis::cache::CachedWaveform other;
    other.fingerprint = std::string(64, '0');
    other.schema_version = desktop::kWaveformSchemaVersion;
    other.bins_json = "[]";
    (void)db->put_cached_waveform(other);
  };
  std::uint64_t frames = 0;
  std::uint64_t bins = 0;
  auto preview = [&] {
    auto result = desktop::build_waveform_preview(file, fingerprint, cancel, &*db);
    if (!result) fail(result.error());
    frames = result->decoded_frames;
    bins = result->bins.size();
  };

  fresh_db();
  preview();
  const double first_rss = peak_rss_mib();
  const double miss = median_seconds(repeats, preview, fresh_db);
  const double hit = median_seconds(repeats, preview);  // the last miss stored its row
  const double uncached = median_seconds(repeats, [&] {
    if (!desktop::build_waveform_preview(file, fingerprint, cancel, nullptr)) fail("preview");
  });
  const double decode = median_seconds(repeats, [&] { decode_all(file); });
  const double one_hash = median_seconds(repeats, [&] { (void)hash(file); });

  fmt::print("file={} bytes={} frames={} bins={}\n", file.string(), fs::file_size(file), frames,
             bins);
  fmt::print("miss={:.4f} hit={:.4f} no_cache={:.4f} decode={:.4f} hash={:.4f}\n", miss, hit,
             uncached, decode, one_hash);
  fmt::print("miss_ratio={:.3f} (miss / (decode + 2 x hash), target <= 1.15)\n",
             miss / (decode + 2.0 * one_hash));
  fmt::print("hit_ratio={:.3f} (hit / hash, target <= 1.2)\n", hit / one_hash);
  fmt::print("peak_rss_mib={:.1f}\n", first_rss);
  return 0;
}
