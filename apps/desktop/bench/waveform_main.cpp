// waveform FILE [REPEATS]: the cost of one waveform preview against the reads it needs.
//
// Per file, each timed REPEATS times (default 5; in rounds, one of each at a time) and
// reported in seconds as the median
// wall-clock time ("wall"), the median processor time of the process ("cpu") and the
// least processor time of any run ("best_cpu"):
//   miss    a preview with an empty waveform cache (hash, decode, hash, store)
//   hit     a preview served from the cache (one hash pass, no decode)
//   no_cache  a preview without a cache (no lookup, no store)
//   decode  open_audio + decode_next_packet to the end, nothing else
//   hash    one sha256_file_fingerprint pass
// then the ratios miss / (decode + 2 x hash) and hit / hash, and the peak resident
// memory after the first preview (measured first, so nothing else has grown it yet).

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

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

struct Timing {
  double wall = 0.0;      // median seconds
  double cpu = 0.0;       // median seconds of processor time of the whole process
  double best_cpu = 0.0;  // the least processor time of any run
};

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One timed piece of work; `prepare` runs untimed before each run.
struct Measure {
  std::function<void()> run;
  std::function<void()> prepare;
  std::vector<double> wall;
  std::vector<double> cpu;

  void once() {
    if (prepare) prepare();
    const auto start = Clock::now();
    const double cpu_start = process_cpu_seconds();
    run();
    cpu.push_back(process_cpu_seconds() - cpu_start);
    wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  Timing timing() {
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2], cpu.front()};
  }
};

// Runs the measures in turn, `repeats` rounds, so that each sees the same load of a
// machine shared with other work. Processor time, and its least value above all, is the
// steadier figure there.
void run_rounds(int repeats, std::vector<Measure*> measures) {
  for (int round = 0; round < repeats; ++round) {
    for (Measure* measure : measures) measure->once();
  }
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

  // One library for the run; before each miss its waveform rows are deleted through a
  // second connection, so every miss decodes and stores into a library already in use.
  const fs::path library = dir.path() / "library.db";
  auto opened = corvantis::cache::open_cache_database(library);
  if (!opened) fail(opened.error().to_string());
  std::optional<corvantis::cache::CacheDb> db = std::move(*opened);
  sqlite3* side = nullptr;
  if (sqlite3_open(library.c_str(), &side) != SQLITE_OK) fail("cannot open the library again");
  sqlite3_busy_timeout(side, 5000);
  // The deletions only serve the measurement: no checkpoint or sync of theirs (a sync
  // just before a timed miss slows the miss's reads measurably).
  sqlite3_exec(side, "PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0", nullptr, nullptr,
               nullptr);
  auto forget_rows = [&] {
    if (sqlite3_exec(side, "DELETE FROM waveform_cache", nullptr, nullptr, nullptr) != SQLITE_OK) {
      fail(sqlite3_errmsg(side));
    }
  };
  std::uint64_t frames = 0;
  std::uint64_t bins = 0;
  auto preview = [&] {
    auto result = desktop::build_waveform_preview(file, fingerprint, cancel, &*db);
    if (!result) fail(result.error());
    frames = result->decoded_frames;
    bins = result->bins.size();
  };

  preview();
  const double first_rss = peak_rss_mib();
  Measure miss{preview, forget_rows, {}, {}};
  Measure hit{preview, {}, {}, {}};  // the miss just before stored its row
  Measure uncached{[&] {
                     if (!desktop::build_waveform_preview(file, fingerprint, cancel, nullptr)) {
                       fail("preview");
                     }
                   },
                   {},
                   {},
                   {}};
  Measure decode{[&] { decode_all(file); }, {}, {}, {}};
  Measure one_hash{[&] { (void)hash(file); }, {}, {}, {}};
  run_rounds(repeats, {&miss, &hit, &uncached, &decode, &one_hash});
  const Timing miss_t = miss.timing(), hit_t = hit.timing(), uncached_t = uncached.timing(),
               decode_t = decode.timing(), hash_t = one_hash.timing();

  fmt::print("file={} bytes={} frames={} bins={}\n", file.string(), fs::file_size(file), frames,
             bins);
  for (const auto& [name, pick] : {std::pair<const char*, double Timing::*>{"wall", &Timing::wall},
                                   {"cpu", &Timing::cpu},
                                   {"best_cpu", &Timing::best_cpu}}) {
    const double m = miss_t.*pick, h = hit_t.*pick, d = decode_t.*pick, x = hash_t.*pick;
    fmt::print("{}: miss={:.4f} hit={:.4f} no_cache={:.4f} decode={:.4f} hash={:.4f}\n", name, m, h,
               uncached_t.*pick, d, x);
    fmt::print(
        "{}: miss_ratio={:.3f} (miss / (decode + 2 x hash), target <= 1.15) "
        "hit_ratio={:.3f} (hit / hash, target <= 1.2)\n",
        name, m / (d + 2.0 * x), h / x);
  }
  fmt::print("peak_rss_mib={:.1f}\n", first_rss);
  db.reset();
  sqlite3_close(side);
  return 0;
}
