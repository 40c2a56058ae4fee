// corvantis-bench-crate: a whole crate the way the application runs it, against the floor of
// one plain transcode per track.
//
//   corvantis-bench-crate [--workers 1,8] [--runs R] [--groups mixed,wav,flac,mp3,m4a]
//                         [--target LUFS] [--ceiling DBTP] [--mode MatchTarget|PreserveDynamics]
//                         [--no-floor] [--no-processing] CRATE_DIR WORK_DIR
//
// Everything goes through the desktop back end's command dispatcher, as the page calls it:
// `discover_files` imports the crate folder, `analyze_track` analyses the tracks 8 at once
// (the import's concurrency), `generate_processing_plan` plans them, and a batch runs as the
// interface's batch runner runs it: a job session, then N workers that each take the next
// track and call `start_processing_track` until none is left.
//
// The floor of a batch: one ffmpeg process per track that decodes the source, applies the
// plan's gain as a plain volume and encodes to the output's format with the encoder settings
// the application uses (tags and cover copied), N processes at once.
//
// Group "mixed" is every track of the crate; "wav", "flac", "mp3" and "m4a" are the tracks
// of one format. For each group and N, processing and floor runs alternate; every run prints
// one RUN line, and each group and N a SUMMARY with the minimum wall time of both, their
// ratio, the CPU time (this process and its ffmpeg children) and the page faults per track.
// Every output and verification record must be the same in every run of a group (exit 1
// otherwise); the last run's outputs stay in WORK_DIR/keep-GROUP-NN with the verification
// records beside them as NAME.verification.json, and one DIGEST line per track gives their
// SHA-256.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "corvantis/audio_core/json.hpp"
#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/backend.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "load_average.hpp"

// Declared for posix_spawnp in run_program, so each ffmpeg child gets this process's environment,
// including the PATH that posix_spawnp searches for "ffmpeg".
extern char** environ;

namespace {

using corvantis::tools::load_average;

namespace fs = std::filesystem;
using corvantis::audio_core::JsonValue;
using corvantis::desktop::Backend;
using Clock = std::chrono::steady_clock;

// The import analyses at most this many tracks at once.
constexpr unsigned kImportConcurrency = 8;

// The defaults are what the bench runs with when a flag is absent; parse_option overwrites a field
// only when its flag's value is valid.
struct Options {
  // Each entry is a separate batch width: every group is benched once per entry.
  std::vector<unsigned> workers{1, 8};
  // Processing and floor batches alternate this many times per group and N; the summary keeps the
  // minimum of each.
  unsigned runs = 2;
  std::vector<std::string> groups{"mixed", "wav", "flac", "mp3", "m4a"};
  double target_lufs = -12.0;
  double ceiling_dbtp = -1.0;
  std::string mode = "MatchTarget";
  bool floor = true;
  bool processing = true;
  // Both paths are made absolute by parse before anything uses them.
  fs::path crate;
  fs::path work;
};

// ---- calls through the dispatcher ----------------------------------------------------

struct Reply {
  // ok is the responder's flag; body is parsed as JSON on success and printed as the error text
  // otherwise.
  bool ok = false;
  std::string body;
};

// The promise lives in a shared_ptr captured by the responder, so it stays alive however late, and
// on whatever thread, the responder runs; the ErrorKind is dropped and only the flag and body
// reach the caller.
std::future<Reply> call_async(Backend& backend, std::string_view name, const JsonValue& args) {
  auto done = std::make_shared<std::promise<Reply>>();
  auto future = done->get_future();
  corvantis::desktop::invoke(
      backend, name, args, {},
      corvantis::desktop::Responder(
          [done](bool ok, std::string body, corvantis::audio_core::ErrorKind) {
            done->set_value({ok, std::move(body)});
          }));
  return future;
}

// Blocks until the responder has run, so a worker that calls this finishes its command before it
// takes its next index.
Reply call(Backend& backend, std::string_view name, const JsonValue& args) {
  return call_async(backend, name, args).get();
}

// Runs `job(i)` for i = 0 .. count - 1 on `workers` threads that each take the next index,
// as the page's workers share the next position.
void run_workers(unsigned workers, std::size_t count, const std::function<void(std::size_t)>& job) {
  // Post-increment is an atomic fetch-add, so each index goes to exactly one thread; indexes at or
  // past count are drawn and discarded.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  // No more threads than items: with 8 workers and 3 tracks only 3 threads start, and with 0
  // tracks none do.
  for (unsigned w = 0; w < std::min<std::size_t>(workers, count); ++w) {
    // The by-reference captures stay valid because every thread is joined before run_workers
    // returns.
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) job(i);
    });
  }
  for (auto& thread : threads) thread.join();
}

// ---- figures ---------------------------------------------------------------------------

double seconds_of(const timeval& value) {
  // Joins the two fields into seconds, e.g. 2 s and 500000 us give 2.5.
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) * 1e-6;
}

struct Usage {
  double self_cpu = 0.0;
  double children_cpu = 0.0;
  long faults = 0;
};

// RUSAGE_CHILDREN counts only children already reaped, which is why run_program waits for each
// ffmpeg; RUSAGE_SELF covers every thread of this process, the dispatcher's work included.
Usage usage_now() {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  // Faults are minor plus major.
  return {seconds_of(self.ru_utime) + seconds_of(self.ru_stime),
          seconds_of(children.ru_utime) + seconds_of(children.ru_stime),
          self.ru_minflt + self.ru_majflt};
}

struct RunFigures {
  double wall = 0.0;
  double cpu = 0.0;  // this process and the children it waited for
  long faults = 0;   // this process only
};

// Figures are differences between snapshots taken around work, so they are only as clean as what
// else this process does meanwhile.
RunFigures measured(const std::function<bool()>& work, bool& ok) {
  const Usage before = usage_now();
  const auto start = Clock::now();
  // work() is evaluated before ok, so it always runs; ok can only go from true to false here.
  ok = work() && ok;
  RunFigures figures;
  figures.wall = std::chrono::duration<double>(Clock::now() - start).count();
  const Usage after = usage_now();
  // User plus system time of this process and of the children reaped during the span.
  figures.cpu = after.self_cpu - before.self_cpu + after.children_cpu - before.children_cpu;
  figures.faults = after.faults - before.faults;
  return figures;
}

// ---- the crate ----------------------------------------------------------------------------

struct Track {
  // Passed back unchanged as "sourceFile" when planning; its bitDepth and bitrateBps also pick the
  // floor's encoder settings.
  JsonValue source;    // the SourceFile as discovery gave it
  // Empty until analyse_crate fills it.
  JsonValue analysis;  // the AnalysisResult
  std::string path;
  // The file name alone; outputs in the keep and floor folders are written under it.
  std::string name;
  // Chooses the track's group and the floor's encoder.
  std::string format;  // the extension in lower case
};

// "Song.FLAC" gives "flac"; a name without an extension gives "", so the track belongs only to
// "mixed".
std::string lower_extension(const std::string& name) {
  std::string extension = fs::path(name).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

std::optional<std::vector<Track>> import_crate(Backend& backend, const fs::path& crate) {
  const Reply found =
      call(backend, "discover_files", JsonValue{{"paths", {crate.string()}}, {"recursive", true}});
  if (!found.ok) {
    fmt::print(stderr, "discover_files failed: {}\n", found.body);
    return std::nullopt;
  }
  const JsonValue result = JsonValue::parse(found.body);
  // Files the discovery could not import are only reported; the bench goes on with the rest.
  for (const JsonValue& failure : result.at("failures")) {
    fmt::print(stderr, "not imported: {}\n", failure.dump());
  }
  std::vector<Track> tracks;
  for (const JsonValue& source : result.at("succeeded")) {
    Track track;
    track.source = source;
    track.path = source.at("path").get<std::string>();
    track.name = source.at("fileName").get<std::string>();
    track.format = lower_extension(track.name);
    tracks.push_back(std::move(track));
  }
  // Sorting by name fixes the track order, so indexes match between runs and DIGEST lines come out
  // in name order whatever order discovery returned.
  std::sort(tracks.begin(), tracks.end(),
            [](const Track& a, const Track& b) { return a.name < b.name; });
  return tracks;
}

// Each worker writes only tracks[i].analysis and the vector is not resized meanwhile, so no lock
// is needed.
bool analyse_crate(Backend& backend, std::vector<Track>& tracks) {
  std::atomic<bool> ok{true};
  run_workers(kImportConcurrency, tracks.size(), [&](std::size_t i) {
    const Reply analysed = call(backend, "analyze_track", JsonValue{{"path", tracks[i].path}});
    if (!analysed.ok) {
      fmt::print(stderr, "analyze_track {} failed: {}\n", tracks[i].name, analysed.body);
      // A failed track marks the crate as failed but the other tracks are still analysed.
      ok = false;
      return;
    }
    tracks[i].analysis = JsonValue::parse(analysed.body);
  });
  return ok;
}

// The plan names `destination` as its output folder; plans_for recreates that folder before
// calling this.
std::optional<JsonValue> plan_of(Backend& backend, const Options& options, const Track& track,
                                 const fs::path& destination) {
  const Reply planned = call(backend, "generate_processing_plan",
                             JsonValue{{"sourceFile", track.source},
                                       {"analysis", track.analysis},
                                       {"targetLufs", options.target_lufs},
                                       {"ceilingDbtp", options.ceiling_dbtp},
                                       {"mode", options.mode},
                                       {"destinationDir", destination.string()}});
  if (!planned.ok) {
    fmt::print(stderr, "generate_processing_plan {} failed: {}\n", track.name, planned.body);
    return std::nullopt;
  }
  return JsonValue::parse(planned.body);
}

// ---- one batch through the processing command --------------------------------------------

struct Outcome {
  std::string output_digest;
  std::string record;
  std::string record_digest;  // of the record as written beside the output
};

bool process_batch(Backend& backend, const std::vector<JsonValue>& plans,
                   const std::vector<const Track*>& tracks, unsigned workers, int batch,
                   std::vector<Outcome>& outcomes) {
  // The batch number makes each job id distinct.
  const std::string job_id = fmt::format("job_bench_{}", batch);
  // When the session cannot start, no track is processed and outcomes is left as it was.
  if (!call(backend, "start_job_session", JsonValue{{"jobId", job_id}}).ok) return false;
  (void)call(backend, "reset_cancel_flag", JsonValue::object());
  std::atomic<bool> ok{true};
  // One slot per track, so workers write to distinct slots; a failed track keeps an empty record.
  outcomes.assign(tracks.size(), {});
  run_workers(workers, tracks.size(), [&](std::size_t i) {
    const Reply done =
        call(backend, "start_processing_track",
             JsonValue{{"plan", plans[i]}, {"sourcePath", tracks[i]->path}, {"jobId", job_id}});
    if (!done.ok) {
      fmt::print(stderr, "start_processing_track {} failed: {}\n", tracks[i]->name, done.body);
      ok = false;
      return;
    }
    // The reply body is the track's verification record, compared verbatim between runs and
    // written beside the output by check_outcomes.
    outcomes[i].record = done.body;
  });
  (void)call(backend, "end_job_session", JsonValue::object());
  return ok;
}

// ---- the floor ------------------------------------------------------------------------------

// The step of `ladder` nearest to `rate` (the lower one on a tie).
std::uint64_t nearest_step(std::initializer_list<std::uint64_t> ladder, std::uint64_t rate) {
  // The ladder must not be empty; with an ascending ladder the strict < keeps the lower step on a
  // tie. Example for MP3: 200000 is 8000 from 192000 and 24000 from 224000, giving 192000; 176000
  // is 16000 from both 160000 and 192000 and gives 160000.
  std::uint64_t best = *ladder.begin();
  for (const std::uint64_t step : ladder) {
    const auto distance = [rate](std::uint64_t s) { return s > rate ? s - rate : rate - s; };
    if (distance(step) < distance(best)) best = step;
  }
  return best;
}

// The encoder settings the application gives ffmpeg for an output of `format` from `source`
// (a 16- or 24-bit integer source; a constant bit rate for MP3).
std::vector<std::string> encoder_arguments(const std::string& format, const JsonValue& source) {
  // A missing or non-numeric bitDepth counts as 16-bit; only 24 or more selects the 24-bit
  // encoders.
  const JsonValue bit_depth = source.value("bitDepth", JsonValue());
  const bool high_depth = bit_depth.is_number() && bit_depth.get<unsigned>() >= 24;
  const JsonValue bitrate = source.value("bitrateBps", JsonValue());
  // 0 stands for an unknown bit rate and selects the fallbacks below: 320k for MP3, 256k for AAC.
  const std::uint64_t rate = bitrate.is_number() ? bitrate.get<std::uint64_t>() : 0;
  if (format == "wav") return {"-c:a", high_depth ? "pcm_s24le" : "pcm_s16le"};
  if (format == "flac") {
    if (high_depth) return {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"};
    return {"-c:a", "flac", "-sample_fmt", "s16"};
  }
  if (format == "mp3") {
    const std::uint64_t step =
        rate == 0
            ? 320000
            : nearest_step({96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000}, rate);
    // libmp3lame gets kilobits, e.g. 192000 becomes "192k".
    return {"-c:a", "libmp3lame", "-b:a", fmt::format("{}k", step / 1000)};
  }
  // Every format other than wav, flac and mp3 ends here and is encoded as AAC.
  const std::uint64_t step =
      rate == 0 ? 256000
                : nearest_step({96000, 128000, 160000, 192000, 224000, 256000, 320000}, rate);
  // Unlike MP3, the AAC rate is passed in bits per second.
  return {"-c:a", "aac",  "-aac_tns",           "0",         "-aac_pns",
          "0",    "-b:a", std::to_string(step), "-movflags", "+faststart"};
}

// The "file:" prefix makes ffmpeg read both paths as local files, so a name containing ':' is not
// taken for a protocol.
std::vector<std::string> floor_command(const Track& track, const JsonValue& plan,
                                       const fs::path& output) {
  std::vector<std::string> args{"ffmpeg",    "-nostdin", "-y", "-hide_banner",
                                "-loglevel", "error",    "-i", "file:" + track.path};
  args.insert(args.end(), {"-map", "0:a"});
  // WAV outputs get audio only; other formats also copy a video stream if there is one, the '?'
  // keeping sources without cover art from failing.
  if (track.format != "wav") {
    args.insert(args.end(), {"-map", "0:v?", "-c:v", "copy"});
    // Marks the copied picture as cover art in the MP4 container.
    if (track.format == "m4a") args.insert(args.end(), {"-disposition:v:0", "attached_pic"});
  }
  // Only the plan's gain is applied, with 6 decimals, e.g. -3.25 becomes "volume=-3.250000dB";
  // -map_metadata 0 copies the source's tags.
  args.insert(args.end(), {"-map_metadata", "0", "-af",
                           fmt::format("volume={:.6f}dB", plan.at("appliedGainDb").get<double>())});
  for (auto& arg : encoder_arguments(track.format, track.source)) args.push_back(std::move(arg));
  args.push_back("file:" + output.string());
  return args;
}

// argv points into the strings of args, which outlive the spawn. False when the spawn fails, when
// waiting fails for a reason other than EINTR, or when the child is killed or exits nonzero.
bool run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Retried on EINTR; reaping the child is also what adds its CPU time to RUSAGE_CHILDREN.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Outputs go to folder under the same names as the processed outputs.
bool floor_batch(const std::vector<JsonValue>& plans, const std::vector<const Track*>& tracks,
                 unsigned workers, const fs::path& folder) {
  std::atomic<bool> ok{true};
  run_workers(workers, tracks.size(), [&](std::size_t i) {
    // A failing ffmpeg marks the batch as failed but the remaining tracks still run.
    if (!run_program(floor_command(*tracks[i], plans[i], folder / tracks[i]->name))) {
      fmt::print(stderr, "floor ffmpeg for {} failed\n", tracks[i]->name);
      ok = false;
    }
  });
  return ok;
}

// ---- one group ------------------------------------------------------------------------------

std::vector<const Track*> tracks_of(const std::vector<Track>& crate, const std::string& group) {
  // The pointers point into the crate vector, which is not changed after analysis. Any other group
  // name selects tracks of that extension, possibly none.
  std::vector<const Track*> tracks;
  for (const Track& track : crate) {
    if (group == "mixed" || track.format == group) tracks.push_back(&track);
  }
  return tracks;
}

// run counts from 0; stdout is flushed so each line appears at once when piped.
void print_run(std::string_view what, const std::string& group, unsigned workers, unsigned run,
               std::size_t tracks, const RunFigures& figures) {
  fmt::print("RUN {} group={} N={} run={} tracks={} wall={:.3f}s cpu={:.2f}s faults={} load={}\n",
             what, group, workers, run, tracks, figures.wall, figures.cpu, figures.faults,
             load_average());
  std::fflush(stdout);
}

// The digests of the outputs of a batch; false when one differs from `expected` (set by the
// first batch).
bool check_outcomes(const std::vector<const Track*>& tracks, const fs::path& folder,
                    std::vector<Outcome>& outcomes, std::vector<Outcome>& expected) {
  bool same = true;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // The output digest and the record are what is compared between runs; the record's digest is
    // only printed.
    auto digest = corvantis::media_io::sha256_file_fingerprint(folder / tracks[i]->name);
    outcomes[i].output_digest = digest ? *digest : "unreadable";
    const fs::path record = folder / (tracks[i]->name + ".verification.json");
    // The record is written before hashing, so record_digest is that of the file on disk.
    std::ofstream(record) << outcomes[i].record;
    auto record_digest = corvantis::media_io::sha256_file_fingerprint(record);
    outcomes[i].record_digest = record_digest ? *record_digest : "unreadable";
  }
  // The group's first checked batch becomes the reference for the later ones.
  if (expected.empty()) {
    expected = outcomes;
    return true;
  }
  // Comparison is by index, which holds because every run of a group uses the same tracks vector.
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (outcomes[i].output_digest != expected[i].output_digest ||
        outcomes[i].record != expected[i].record) {
      fmt::print(stderr, "{}: output or record differs between runs\n", tracks[i]->name);
      same = false;
    }
  }
  return same;
}

struct GroupFigures {
  std::vector<RunFigures> processing;
  std::vector<RunFigures> floor;
};

// 0 marks "no value yet", so an empty list yields 0, which print_summary treats as a side that did
// not run.
double min_wall(const std::vector<RunFigures>& runs) {
  double best = 0.0;
  for (const auto& run : runs) best = best == 0.0 ? run.wall : std::min(best, run.wall);
  return best;
}

double min_cpu(const std::vector<RunFigures>& runs) {
  double best = 0.0;
  for (const auto& run : runs) best = best == 0.0 ? run.cpu : std::min(best, run.cpu);
  return best;
}

// faults_per_track is the smallest fault count over processing runs divided by the track count:
// 12000 faults over 8 tracks print 1500.
void print_summary(const std::string& group, unsigned workers, std::size_t tracks,
                   const GroupFigures& figures) {
  std::string line = fmt::format("SUMMARY group={} N={} tracks={}", group, workers, tracks);
  const double processing = min_wall(figures.processing);
  const double floor = min_wall(figures.floor);
  if (!figures.processing.empty()) {
    long faults = figures.processing.front().faults;
    for (const auto& run : figures.processing) faults = std::min(faults, run.faults);
    line += fmt::format(" processing_wall={:.3f}s processing_cpu={:.2f}s faults_per_track={:.0f}",
                        processing, min_cpu(figures.processing),
                        static_cast<double>(faults) / static_cast<double>(tracks));
  }
  if (!figures.floor.empty()) {
    line += fmt::format(" floor_wall={:.3f}s floor_cpu={:.2f}s", floor, min_cpu(figures.floor));
  }
  // The ratios appear only when both processing and floor ran.
  if (processing > 0.0 && floor > 0.0) {
    line += fmt::format(" processing/floor={:.2f} cpu_ratio={:.2f}", processing / floor,
                        min_cpu(figures.processing) / min_cpu(figures.floor));
  }
  fmt::print("{} load={}\n", line, load_average());
  std::fflush(stdout);
}

// batches counts across all groups and worker counts, so no two batches in one process share a job
// id.
struct Bench {
  Backend& backend;
  const Options& options;
  const std::vector<Track>& crate;
  int batches = 0;
};

// The folder is wiped before planning, so each run writes into an empty folder; planning happens
// outside the measured span.
std::optional<std::vector<JsonValue>> plans_for(Bench& bench,
                                                const std::vector<const Track*>& tracks,
                                                const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<JsonValue> plans;
  for (const Track* track : tracks) {
    auto plan = plan_of(bench.backend, bench.options, *track, folder);
    if (!plan) return std::nullopt;
    plans.push_back(std::move(*plan));
  }
  return plans;
}

// Each run does a processing batch and then a floor batch; the keep folder is wiped at every
// processing run, so the last run's outputs remain, while the floor folder is shared by every
// group.
bool bench_group(Bench& bench, const std::string& group, unsigned workers) {
  const auto tracks = tracks_of(bench.crate, group);
  // A group with no tracks counts as passed and prints nothing.
  if (tracks.empty()) return true;
  const fs::path keep = bench.options.work / fmt::format("keep-{}-N{}", group, workers);
  const fs::path floor_folder = bench.options.work / "floor";
  GroupFigures figures;
  std::vector<Outcome> expected;
  bool ok = true;
  // A failed run ends the loop after that run; the summary still prints.
  for (unsigned run = 0; run < bench.options.runs && ok; ++run) {
    if (bench.options.processing) {
      auto plans = plans_for(bench, tracks, keep);
      if (!plans) return false;
      std::vector<Outcome> outcomes;
      figures.processing.push_back(measured(
          [&] {
            return process_batch(bench.backend, *plans, tracks, workers, ++bench.batches, outcomes);
          },
          ok));
      print_run("processing", group, workers, run, tracks.size(), figures.processing.back());
      // Short-circuits, so the outputs of a failed batch are not digested.
      ok = ok && check_outcomes(tracks, keep, outcomes, expected);
    }
    if (bench.options.floor) {
      auto plans = plans_for(bench, tracks, floor_folder);
      if (!plans) return false;
      figures.floor.push_back(
          measured([&] { return floor_batch(*plans, tracks, workers, floor_folder); }, ok));
      print_run("floor", group, workers, run, tracks.size(), figures.floor.back());
    }
  }
  print_summary(group, workers, tracks.size(), figures);
  // expected holds the first run's digests; every later run was checked against them.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    fmt::print("DIGEST group={} N={} track={} output={} record={}\n", group, workers,
               tracks[i]->name, expected[i].output_digest, expected[i].record_digest);
  }
  return ok;
}

// ---- arguments -------------------------------------------------------------------------------

std::optional<double> parse_number(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "1,8" gives {"1", "8"}; "1," gives {"1"}; "1,,8" gives an empty middle part that parse_number
// rejects.
std::vector<std::string> split(std::string_view list) {
  std::vector<std::string> parts;
  while (!list.empty()) {
    const auto comma = list.find(',');
    parts.emplace_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return parts;
}

bool parse_option(Options& options, std::string_view name, std::string_view value) {
  // Counts are truncated, so 2.7 becomes 2; anything below 1 is rejected.
  if (name == "--workers") {
    options.workers.clear();
    for (const auto& part : split(value)) {
      const auto count = parse_number(part);
      if (!count || *count < 1) return false;
      options.workers.push_back(static_cast<unsigned>(*count));
    }
    return !options.workers.empty();
  }
  if (name == "--runs") {
    const auto runs = parse_number(value);
    if (!runs || *runs < 1) return false;
    options.runs = static_cast<unsigned>(*runs);
    return true;
  }
  // Group names are not checked; a name matching no track is skipped by bench_group.
  if (name == "--groups") {
    options.groups = split(value);
    return !options.groups.empty();
  }
  // --target and --ceiling need a valid number; --mode accepts any text and passes it to the
  // planner; any other flag is rejected.
  const auto number = parse_number(value);
  if (name == "--target" && number)
    options.target_lufs = *number;
  else if (name == "--ceiling" && number)
    options.ceiling_dbtp = *number;
  else if (name == "--mode")
    options.mode = std::string(value);
  else
    return false;
  return true;
}

// Every other "--" flag takes the next argument as its value; flags and the two paths may come in
// any order.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--no-floor") {
      options.floor = false;
    } else if (arg == "--no-processing") {
      options.processing = false;
    } else if (arg.starts_with("--")) {
      if (i + 1 >= argc || !parse_option(options, arg, argv[i + 1])) return std::nullopt;
      ++i;
    } else {
      rest.push_back(arg);
    }
  }
  // Exactly two paths, crate then work folder.
  if (rest.size() != 2) return std::nullopt;
  options.crate = fs::absolute(rest[0]);
  options.work = fs::absolute(rest[1]);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fputs(
        "usage: corvantis-bench-crate [--workers 1,8] [--runs R] [--groups mixed,wav,flac,mp3,m4a] "
        "[--target LUFS] [--ceiling DBTP] [--mode MatchTarget|PreserveDynamics] [--no-floor] "
        "[--no-processing] CRATE_DIR WORK_DIR\n",
        stderr);
    // 2 marks bad arguments; 1 is kept for failures while running.
    return 2;
  }
  fs::create_directories(options->work);
  // The pid keeps benches running at once in one WORK_DIR apart; the file is removed first so the
  // import starts from an empty database.
  const fs::path database = options->work / fmt::format("library-{}.db", ::getpid());
  fs::remove(database);
  auto db = corvantis::cache::open_cache_database(database);
  if (!db) {
    fmt::print(stderr, "{}\n", db.error().to_string());
    return 1;
  }
  auto backend = corvantis::desktop::new_backend({}, std::move(*db), nullptr);
  fmt::print("cpus={} load={}\n", std::thread::hardware_concurrency(), load_average());

  bool ok = true;
  std::optional<std::vector<Track>> crate;
  const RunFigures import =
      measured([&] { return (crate = import_crate(*backend, options->crate)).has_value(); }, ok);
  // A failed import or analysis ends the program before any group is benched.
  if (!ok) return 1;
  const RunFigures analysis = measured([&] { return analyse_crate(*backend, *crate); }, ok);
  if (!ok) return 1;
  fmt::print("IMPORT tracks={} wall={:.3f}s cpu={:.2f}s\n", crate->size(), import.wall, import.cpu);
  fmt::print("ANALYSIS tracks={} concurrency={} wall={:.3f}s cpu={:.2f}s load={}\n", crate->size(),
             kImportConcurrency, analysis.wall, analysis.cpu, load_average());

  Bench bench{*backend, *options, *crate};
  for (const auto& group : options->groups) {
    // bench_group is called before ok is read, so every group and N runs even after a failure.
    for (const unsigned workers : options->workers) ok = bench_group(bench, group, workers) && ok;
  }
  // Only the floor outputs are removed; the keep folders and the database stay.
  fs::remove_all(options->work / "floor");
  fmt::print("load={}\n", load_average());
  return ok ? 0 : 1;
}
