// Times the library import and the session restore against the probes they are made of.
//
//   desktop_library_bench generate DIR [--files N] [--seconds S] [--others N]
//       writes N audio files (WAV, FLAC, MP3, M4A in turn; 200 of 30 s by default) nested
//       in folders among N other entries (2000 by default: small files and folders)
//   desktop_library_bench import DIR [--runs N]
//       discover_files_stream over DIR (recursive) through the dispatcher, against
//       probe_source_file and one SHA-256 pass over the same files
//   desktop_library_bench restore DIR [--runs N]
//       saves the imported files as a session, then get_saved_library_session against
//       probe_source_file over the same files; what a run leaves running behind its reply
//       (the stored rows' upkeep) is waited for and timed apart
//   desktop_library_bench share DIR
//       the restore of a library holding a track on a share that does not answer (a file system
//       in user space whose server never answers: it needs the right to mount), mounted under
//       DIR anew for each way the track's path reaches it (as written, through a link of the
//       library's folder, by "..", and a local track whose newest output row, newer than the
//       saved library, names a file on the share), then a reload; a restore that has not
//       replied within 15 s is given up
//   desktop_library_bench probe DIR [--runs N]
//       the import's reading of DIR on one core against all cores the process may use
//       (its affinity narrowed, so the import's pool has one thread), each run on a new
//       library.db, so every file is hashed; against the same CPU work (SHA-256 over
//       memory) on one thread and on one per core, which shows what the load leaves
//
// Both commands run on a real library.db whose analysis cache holds a row for every file,
// with every file read once before timing (warm page cache). Medians are reported.

#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "blocking_mount.hpp"
#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/response_payloads.hpp"
#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/backend.hpp"
#include "corvantis/desktop/backend_internals.hpp"
#include "corvantis/desktop/library_import.hpp"
#include "corvantis/desktop/library_session.hpp"
#include "corvantis/desktop/ordered_pool.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/wav_writer.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using corvantis::audio_core::JsonValue;
using corvantis::desktop::Responder;

struct Options {
  int files = 200;
  double seconds = 30.0;
  int others = 2000;
  int runs = 3;
};

Options parse_options(int argc, char** argv, int first) {
  Options options;
  for (int i = first; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--files") options.files = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--seconds") options.seconds = std::atof(argv[i + 1]);
    if (name == "--others") options.others = std::max(0, std::atoi(argv[i + 1]));
    if (name == "--runs") options.runs = std::max(1, std::atoi(argv[i + 1]));
  }
  return options;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "corvantis-library-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- generate ----

bool write_tone(const fs::path& file, double seconds, double frequency_hz) {
  constexpr std::uint32_t kRate = 44100;
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const auto value =
        static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * frequency_hz * t));
    samples[2 * i] = value;
    samples[2 * i + 1] = 0.8f * value;
  }
  return corvantis::media_io::write_wav(file, samples, 2, kRate, 16).has_value();
}

// Runs ffmpeg without a shell; true when it exits 0.
bool encode(const fs::path& wav, const fs::path& out, const std::vector<std::string>& codec) {
  std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-i", wav.string()};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(out.string());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int generate(const fs::path& dir, const Options& options) {
  fs::create_directories(dir);
  // One source per format; the audio files are copies of these in nested folders.
  const fs::path seeds = dir / ".seeds";
  fs::create_directories(seeds);
  const fs::path wav = seeds / "seed.wav";
  if (!write_tone(wav, options.seconds, 440.0) ||
      !encode(wav, seeds / "seed.flac", {"-c:a", "flac"}) ||
      !encode(wav, seeds / "seed.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}) ||
      !encode(wav, seeds / "seed.m4a", {"-c:a", "aac", "-b:a", "192k"})) {
    fmt::print(stderr, "could not write the seed files\n");
    return 1;
  }
  const char* formats[] = {"wav", "flac", "mp3", "m4a"};
  for (int i = 0; i < options.files; ++i) {
    const fs::path folder = dir / fmt::format("set{}", i % 10) / fmt::format("crate{}", i % 7) /
                            fmt::format("disc{}", i % 3);
    fs::create_directories(folder);
    const char* format = formats[i % 4];
    fs::copy_file(seeds / fmt::format("seed.{}", format),
                  folder / fmt::format("track_{:03}.{}", i, format),
                  fs::copy_options::overwrite_existing);
  }
  for (int i = 0; i < options.others; ++i) {
    const fs::path folder = dir / fmt::format("set{}", i % 10) / fmt::format("crate{}", i % 7);
    if (i % 10 == 9) {
      fs::create_directories(folder / fmt::format("empty_{:04}", i));
    } else {
      std::FILE* file = std::fopen(
          (folder / fmt::format("notes_{:04}.{}", i, i % 2 ? "txt" : "jpg")).c_str(), "w");
      if (file != nullptr) {
        std::fputs("not audio\n", file);
        std::fclose(file);
      }
    }
  }
  fs::remove_all(seeds);
  fmt::print("wrote {} audio files of {:.0f} s and {} other entries under {}\n", options.files,
             options.seconds, options.others, dir.string());
  return 0;
}

// ---- import and restore ----

class CountingChannel final : public corvantis::desktop::Channel {
 public:
  bool send(std::string) override {
    ++messages;
    return true;
  }
  std::atomic<int> messages{0};
};

struct CallResult {
  bool ok = false;
  std::string body;
};

CallResult call(corvantis::desktop::Backend& backend, std::string_view name, const JsonValue& args,
                corvantis::desktop::CallContext context = {}) {
  std::promise<CallResult> done;
  auto replied = done.get_future();
  corvantis::desktop::invoke(
      backend, name, args, std::move(context),
      Responder([&done](bool ok, std::string body, corvantis::audio_core::ErrorKind) {
        done.set_value({ok, std::move(body)});
      }));
  auto result = replied.get();
  if (!result.ok) fmt::print(stderr, "{} failed: {}\n", name, result.body);
  return result;
}

// The import command over `dir`; the reply's JSON and the number of progress messages.
CallResult import_dir(corvantis::desktop::Backend& backend, const fs::path& dir, int& messages) {
  auto channel = std::make_shared<CountingChannel>();
  corvantis::desktop::CallContext context;
  context.resolve_channel = [channel](const JsonValue&) { return channel; };
  auto result = call(backend, "discover_files_stream",
                     JsonValue{{"paths", {dir.string()}},
                               {"recursive", true},
                               {"requestId", "bench"},
                               {"onProgress", "__CHANNEL__:1"}},
                     std::move(context));
  messages = channel->messages;
  return result;
}

// Puts an analysis-cache row for every imported file, so the lookups hit.
void warm_analysis_cache(const corvantis::cache::CacheDb& cache, const JsonValue& succeeded) {
  for (const auto& source : succeeded) {
    corvantis::cache::CachedAnalysis row;
    row.source_path = row.normalized_path = source["path"].get<std::string>();
    row.mtime = source["modifiedTimestampUtc"].get<std::int64_t>();
    row.file_size = source["fileSizeBytes"].get<std::uint64_t>();
    if (const auto state = corvantis::media_io::read_file_state(row.source_path)) {
      row.mtime_ns = state->modified_ns;
      row.ctime_ns = state->changed_ns;
    }
    row.fingerprint = source["fingerprint"].get<std::string>();
    row.container = source["container"].get<std::string>();
    row.codec = source["codec"].get<std::string>();
    row.duration_seconds = source["durationSeconds"].get<double>();
    row.sample_rate = source["sampleRate"].get<std::uint32_t>();
    row.channels = source["channels"].get<std::uint16_t>();
    row.integrated_lufs = -14.0;
    row.analyzed_at_utc = 1;
    static_cast<void>(cache.put_cached_analysis(row));
  }
}

struct Reference {
  double probe_s = 0.0;
  double hash_s = 0.0;
};

Reference reference_on_this_thread(const std::vector<std::string>& files, bool with_hash) {
  Reference reference;
  bool ok = true;
  reference.probe_s = seconds_of([&] {
    for (const auto& file : files) ok &= corvantis::desktop::probe_source_file(file).has_value();
  });
  if (with_hash) {
    reference.hash_s = seconds_of([&] {
      for (const auto& file : files) {
        ok &= corvantis::media_io::sha256_file_fingerprint(file).has_value();
      }
    });
  }
  if (!ok) fmt::print(stderr, "a reference probe failed\n");
  return reference;
}

// On the back end's blocking pool, where the commands' work runs too.
Reference reference_pass(corvantis::desktop::Backend& backend,
                         const std::vector<std::string>& files, bool with_hash) {
  std::promise<Reference> done;
  auto result = done.get_future();
  backend.runtime.spawn_blocking(
      [&] { done.set_value(reference_on_this_thread(files, with_hash)); },
      [&](std::string description) {
        fmt::print(stderr, "reference pass failed: {}\n", description);
        done.set_value({});
      });
  return result.get();
}

// Restored tracks whose source was probed (not rebuilt from the cache).
std::size_t probed_count(const JsonValue& tracks) {
  return static_cast<std::size_t>(
      std::count_if(tracks.begin(), tracks.end(), [](const JsonValue& t) {
        return t["source"]["id"].get<std::string>().starts_with("file_");
      }));
}

int run(const std::string& mode, const fs::path& dir, const Options& options) {
  ScratchDir scratch;
  auto db = corvantis::cache::open_cache_database(scratch.path() / "library.db");
  if (!db) {
    fmt::print(stderr, "{}\n", db.error().to_string());
    return 1;
  }
  const corvantis::cache::CacheDb cache = *db;
  auto backend = corvantis::desktop::new_backend({}, std::move(*db), nullptr);

  int messages = 0;
  const auto first = import_dir(*backend, dir, messages);  // also warms the page cache
  if (!first.ok) return 1;
  const JsonValue found = JsonValue::parse(first.body);
  const JsonValue& succeeded = found["succeeded"];
  std::vector<std::string> files;
  for (const auto& source : succeeded) files.push_back(source["path"]);
  warm_analysis_cache(cache, succeeded);
  fmt::print("{} files imported, {} failures\n", files.size(), found["failures"].size());

  std::vector<double> command_s;
  std::vector<double> behind_s;
  std::vector<double> probe_s;
  std::vector<double> hash_s;
  if (mode == "restore") {
    JsonValue tracks = JsonValue::array();
    for (const auto& source : succeeded) {
      // Copies share a fingerprint, so the source id is no track id here.
      tracks.push_back({{"id", fmt::format("t{}", tracks.size())},
                        {"source", source},
                        {"stage", "Ready"},
                        {"selected", true}});
    }
    if (!call(*backend, "save_library_session", JsonValue{{"tracks", tracks}}).ok) return 1;
  }
  // The reference and the command run back to back, in turns first, so that a change of
  // machine load between runs weighs on both alike.
  for (int i = 0; i < options.runs; ++i) {
    bool ok = true;
    CallResult restored;
    // Work a command leaves behind its reply (the stored rows' upkeep after a restore) is
    // timed apart, before anything else runs: a restart does not meet it in its own restore.
    const auto command_pass = [&] {
      const double seconds = seconds_of([&] {
        if (mode == "import") {
          ok = import_dir(*backend, dir, messages).ok;
        } else {
          restored = call(*backend, "get_saved_library_session", JsonValue::object());
        }
      });
      behind_s.push_back(seconds_of([&] { backend->runtime.wait_idle(std::chrono::minutes(5)); }));
      return seconds;
    };
    Reference reference;
    if (i % 2 == 0) {
      reference = reference_pass(*backend, files, mode == "import");
      command_s.push_back(command_pass());
    } else {
      command_s.push_back(command_pass());
      reference = reference_pass(*backend, files, mode == "import");
    }
    probe_s.push_back(reference.probe_s);
    hash_s.push_back(reference.hash_s);
    if (mode == "restore") {
      ok = restored.ok && probed_count(JsonValue::parse(restored.body)) == files.size();
    }
    if (!ok) return 1;
  }
  const std::string command =
      mode == "import" ? "discover_files_stream" : "get_saved_library_session";
  fmt::print("{:<28} median {:9.1f} ms over {} runs\n", command, median(command_s) * 1e3,
             options.runs);
  fmt::print("{:<28} median {:9.1f} ms (the first run's: {:.1f} ms)\n", "  then in the background",
             median(behind_s) * 1e3, behind_s.front() * 1e3);
  fmt::print("{:<28} median {:9.1f} ms\n", "probe_source_file (all)", median(probe_s) * 1e3);
  std::vector<double> ratios;  // each run against its own reference
  for (std::size_t i = 0; i < command_s.size(); ++i) ratios.push_back(command_s[i] / probe_s[i]);
  fmt::print("{} / probe_source_file = {:.3f} (median of per-run ratios {:.3f})\n", command,
             median(command_s) / median(probe_s), median(ratios));
  if (mode == "import") {
    fmt::print("{:<28} median {:9.1f} ms\n", "SHA-256 pass (all)", median(hash_s) * 1e3);
    fmt::print("{} / SHA-256 pass = {:.3f}\n", command, median(command_s) / median(hash_s));
    fmt::print("progress messages: {}\n", messages);
  }
  return 0;
}

// ---- a share that does not answer ----

// The reply of a call, or none when it has not come within `bound` (the call goes on).
std::optional<CallResult> call_within(corvantis::desktop::Backend& backend, std::string_view name,
                                      std::chrono::seconds bound) {
  auto done = std::make_shared<std::promise<CallResult>>();
  auto replied = done->get_future();
  corvantis::desktop::invoke(
      backend, name, JsonValue::object(), {},
      Responder([done](bool ok, std::string body, corvantis::audio_core::ErrorKind) {
        done->set_value({ok, std::move(body)});
      }));
  if (replied.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return replied.get();
}

int restore_beside_a_share(const fs::path& dir) {
  constexpr std::chrono::seconds kGiveUp{15};
  const fs::path music = dir / "music";
  fs::create_directories(music);
  const fs::path local = music / "local.wav";
  if (!write_tone(local, 1.0, 440.0)) return 1;
  const fs::path local_output = music / "out" / "local.wav";
  fs::create_directories(local_output.parent_path());
  if (!write_tone(local_output, 1.0, 880.0)) return 1;
  const std::string local_fingerprint =
      corvantis::media_io::sha256_file_fingerprint(local).value_or("");
  const char* ways[] = {"as written", "through a link", "by \"..\"", "a newer output"};
  for (int way = 0; way < 4; ++way) {
    ScratchDir scratch;
    auto db = corvantis::cache::open_cache_database(scratch.path() / "library.db");
    if (!db) return 1;
    const corvantis::cache::CacheDb cache = *db;
    auto backend = corvantis::desktop::new_backend({}, std::move(*db), nullptr);
    // Ended before the back end: what still waits on the share then fails.
    corvantis::desktop::testing::BlockingMount share(dir / fmt::format("share{}", way));
    if (!share.mounted()) {
      fmt::print(stderr, "this machine does not allow a FUSE mount\n");
      return 1;
    }
    const fs::path link = music / fmt::format("nas{}", way);
    fs::remove(link);
    fs::create_directory_symlink(share.point(), link);
    const fs::path stored = way == 0   ? share.point() / "set/track.wav"
                            : way == 1 ? link / "set/track.wav"
                                       : music / ".." / share.point().filename() / "set/track.wav";
    std::vector<corvantis::audio_core::TrackItemDto> tracks;
    for (const fs::path& path : {local, stored}) {
      if (way == 3 && path == stored) break;  // the local track alone
      auto& track = tracks.emplace_back();
      track.id = fmt::format("t{}", tracks.size());
      track.source.path = path;
      track.stage = "Ready";
    }
    if (way == 3) {
      // Processed into a local folder and saved, then again into a folder on the share.
      tracks[0].stage = "Completed";
      tracks[0].completed_output = {"p",
                                    local_output.string(),
                                    "o",
                                    local_fingerprint,
                                    -9,
                                    -1,
                                    corvantis::audio_core::ProcessingMode::MatchTarget};
      for (const auto& [output, created] :
           {std::pair{local_output, 100}, std::pair{share.point() / "out/local.wav", 200}}) {
        corvantis::cache::ConvertedOutput row;
        row.output_path = row.normalized_output_path = output.string();
        row.source_path = row.normalized_source_path = local.string();
        row.source_fingerprint = local_fingerprint;
        row.mode = "MatchTarget";
        row.created_at_utc = created;
        if (!cache.record_converted_output(row)) return 1;
      }
    }
    if (!corvantis::desktop::store_library_session(cache, std::move(tracks))) return 1;
    for (const char* restore : {"restore", "reload"}) {
      std::optional<CallResult> reply;
      const double seconds =
          seconds_of([&] { reply = call_within(*backend, "get_saved_library_session", kGiveUp); });
      if (!reply) {
        fmt::print("{:<16} {:<8} no reply within {} s\n", ways[way], restore, kGiveUp.count());
        break;
      }
      fmt::print("{:<16} {:<8} {:8.3f} s{}\n", ways[way], restore, seconds,
                 reply->ok ? "" : " (failed)");
    }
  }
  return 0;
}

// ---- probing on one core against all ----

// The import of `dir` with a new library.db, on the calling thread (and the pool it starts).
double fresh_import_seconds(const fs::path& dir, std::size_t& read) {
  ScratchDir scratch;
  auto db = corvantis::cache::open_cache_database(scratch.path() / "library.db");
  if (!db) return -1.0;
  const corvantis::desktop::CancelFlag cancel;
  return seconds_of([&] {
    const auto result = corvantis::desktop::discover_source_files({dir.string()}, true,
                                                                  std::nullopt, *db, cancel, {});
    read = result.succeeded.size() + result.failures.size();
  });
}

// The same CPU work (SHA-256 over memory, one unit per core) on one thread and on one thread
// per core: what the machine's load leaves of its cores at the moment.
double cpu_reference_seconds(std::size_t cores, bool on_one_thread) {
  const std::string block(8 << 20, 'x');
  const auto unit = [&block] { return corvantis::media_io::sha256_hex(block).size(); };
  return seconds_of([&] {
    if (on_one_thread) {
      for (std::size_t i = 0; i < cores; ++i) static_cast<void>(unit());
      return;
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cores; ++i) threads.emplace_back(unit);
    for (auto& thread : threads) thread.join();
  });
}

int probe_on_one_core_and_all(const fs::path& dir, const Options& options) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (::sched_getaffinity(0, sizeof(all), &all) != 0) return 1;
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  const std::size_t cores = corvantis::desktop::available_cores();
  std::size_t read = 0;
  fresh_import_seconds(dir, read);  // warms the page cache
  std::vector<double> one_s;
  std::vector<double> all_s;
  std::vector<double> cpu_one_s;
  std::vector<double> cpu_all_s;
  for (int i = 0; i < options.runs; ++i) {
    // In turns first, so a change of machine load weighs on both alike.
    for (const bool narrowed : i % 2 == 0 ? std::vector{true, false} : std::vector{false, true}) {
      if (::sched_setaffinity(0, sizeof(cpu_set_t), narrowed ? &one : &all) != 0) return 1;
      (narrowed ? one_s : all_s).push_back(fresh_import_seconds(dir, read));
      (narrowed ? cpu_one_s : cpu_all_s).push_back(cpu_reference_seconds(cores, narrowed));
    }
  }
  fmt::print("{} files read, {} cores\n", read, cores);
  fmt::print("{:<28} median {:9.1f} ms over {} runs\n", "import on 1 core", median(one_s) * 1e3,
             options.runs);
  fmt::print("{:<28} median {:9.1f} ms\n", fmt::format("import on {} cores", cores),
             median(all_s) * 1e3);
  const double speedup = median(one_s) / median(all_s);
  fmt::print("speed-up {:.2f} = {:.2f} x cores\n", speedup, speedup / static_cast<double>(cores));
  const double machine = median(cpu_one_s) / median(cpu_all_s);
  fmt::print(
      "reference: the same CPU work on {} threads against 1, speed-up {:.2f} = {:.2f} x cores\n",
      cores, machine, machine / static_cast<double>(cores));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: {} generate|import|restore|share|probe DIR [options]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path dir = argv[2];
  const Options options = parse_options(argc, argv, 3);
  if (mode == "generate") return generate(dir, options);
  if (mode == "import" || mode == "restore") return run(mode, dir, options);
  if (mode == "probe") return probe_on_one_core_and_all(dir, options);
  if (mode == "share") return restore_beside_a_share(dir);
  fmt::print(stderr, "unknown mode {}\n", mode);
  return 2;
}
