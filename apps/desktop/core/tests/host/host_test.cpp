// The host program end to end: started as a child process on a temporary data folder, spoken
// to over its pipes, stopped by its PID. Each test checks what a client of the host sees: the
// replies, channel messages and events, the files on disk and the stored rows.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "host_process.hpp"

namespace corvantis::host::testing {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Long enough that a held job is only let go by the test itself.
constexpr std::uint64_t kHeldUntilReleasedMs = 600000;

constexpr const char* kProcessingCancelledText = "Processing cancelled by user";

JsonValue args(std::initializer_list<nlohmann::json::object_t::value_type> fields) {
  return JsonValue(nlohmann::json::object_t(fields));
}

JsonValue channel(std::uint64_t id) {
  return args({{"__channel__", id}});
}

// Whether a line is the reply to `id`.
bool is_reply_to(const JsonValue& line, std::uint64_t id) {
  const auto found = line.find("id");
  return found != line.end() && *found == id;
}

// The names in a folder, sorted.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ids_of(const JsonValue& tracks) {
  std::vector<std::string> ids;
  for (const JsonValue& track : tracks) ids.push_back(track.value("id", std::string()));
  return ids;
}

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(crate_);
    fs::create_directories(out_);
    // Two one-second tones, 12 dB apart: files of one size.
    ASSERT_TRUE(test_support::make_tone(loud_, 1.0, 1000.0, -12.0, 48000, 2, {"-b", "16"}));
    ASSERT_TRUE(test_support::make_tone(quiet_, 1.0, 1000.0, -24.0, 48000, 2, {"-b", "16"}));
  }

  JsonValue track(HostProcess& host, const std::string& id, const fs::path& file) {
    return args({{"id", id},
                 {"source", host.value("probe_file", args({{"path", file.string()}}))},
                 {"stage", "Ready"},
                 {"selected", false}});
  }

  JsonValue plan_for(HostProcess& host, const fs::path& file) { return plan_for(host, file, out_); }
  JsonValue plan_for(HostProcess& host, const fs::path& file, const fs::path& destination) {
    const JsonValue path = args({{"path", file.string()}});
    return host.value("generate_processing_plan",
                      args({{"sourceFile", host.value("probe_file", path)},
                            {"analysis", host.value("analyze_track", path)},
                            {"targetLufs", -16.0},
                            {"ceilingDbtp", -1.0},
                            {"mode", "MatchTarget"},
                            {"destinationDir", destination.string()}}));
  }

  std::uint64_t send_processing(HostProcess& host, const JsonValue& plan, const fs::path& file) {
    return host.send("start_processing_track",
                     args({{"plan", plan}, {"sourcePath", file.string()}, {"jobId", "batch"}}));
  }

  TempDir dir_;
  const fs::path data_ = dir_ / "data";
  const fs::path crate_ = dir_ / "crate";
  const fs::path out_ = dir_ / "out";
  const fs::path loud_ = crate_ / "a loud.wav";
  const fs::path quiet_ = crate_ / "b quiet.wav";
};

TEST_F(Host, ImportSendsItsProgressOnTheChannelBeforeItsReply) {
  HostProcess host(data_);
  const std::uint64_t id =
      host.send("discover_files_stream", args({{"paths", JsonValue::array({crate_.string()})},
                                               {"recursive", true},
                                               {"requestId", "crate"},
                                               {"onProgress", channel(7)}}));
  const JsonValue reply = host.reply(id);
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  const JsonValue& found = reply["value"]["succeeded"];
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["path"], loud_.string());
  EXPECT_EQ(found[1]["path"], quiet_.string());
  EXPECT_TRUE(reply["value"]["failures"].empty());

  // Every progress message is on the client's channel and comes before the reply, the last
  // one counting both files.
  JsonValue last_progress;
  bool replied = false;
  for (const JsonValue& line : host.lines()) {
    if (is_reply_to(line, id)) replied = true;
    if (!line.contains("channel")) continue;
    EXPECT_FALSE(replied) << "a progress message after the reply: " << line.dump();
    EXPECT_EQ(line["channel"], 7);
    EXPECT_EQ(line["message"]["requestId"], "crate");
    last_progress = line["message"];
  }
  ASSERT_TRUE(last_progress.is_object()) << "no progress message";
  EXPECT_EQ(last_progress["completed"], 2);
  EXPECT_EQ(last_progress["total"], 2);
}

// The looks and plans of a focus over the host's lines: one look answers each path with the
// facts its probe gives (size, time) or the reason, and the plans of many tracks come on the
// client's channel before the reply, each the plan command's own answer for that track.
TEST_F(Host, OneLookAndOneBatchOfPlansAnswerAsTheSingleCommandsDo) {
  HostProcess host(data_);
  test_support::write_file(out_ / "b quiet.wav", "a file in the way");
  const std::vector<std::string> paths{loud_.string(), (crate_ / "gone.wav").string(),
                                       crate_.string()};
  const JsonValue looks = host.value("look_at_paths", args({{"paths", paths}}));
  ASSERT_EQ(looks.size(), 3u);
  const JsonValue probed = host.value("probe_file", args({{"path", loud_.string()}}));
  EXPECT_EQ(looks[0]["kind"], "file");
  EXPECT_EQ(looks[0]["sizeBytes"], probed["fileSizeBytes"]);
  EXPECT_EQ(looks[0]["modifiedTimestampUtc"], probed["modifiedTimestampUtc"]);
  EXPECT_EQ(looks[1]["kind"], "missing");
  EXPECT_EQ(looks[1]["errorKind"], "SourceMissing");
  EXPECT_EQ(looks[2]["kind"], "folder");

  JsonValue tracks = JsonValue::array();
  std::vector<JsonValue> singles;
  for (const fs::path& file : {loud_, quiet_}) {
    const JsonValue path = args({{"path", file.string()}});
    tracks.push_back(args({{"sourceFile", host.value("probe_file", path)},
                           {"analysis", host.value("analyze_track", path)}}));
    singles.push_back(plan_for(host, file));
  }
  const std::size_t from = host.lines().size();
  const std::uint64_t id =
      host.send("generate_processing_plans", args({{"tracks", tracks},
                                                   {"targetLufs", -16.0},
                                                   {"ceilingDbtp", -1.0},
                                                   {"mode", "MatchTarget"},
                                                   {"destinationDir", out_.string()},
                                                   {"onPlans", channel(9)}}));
  const JsonValue reply = host.reply(id);
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["value"], 2);
  std::vector<JsonValue> pieces;
  bool replied = false;
  const auto lines = host.lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (is_reply_to(lines[i], id)) replied = true;
    if (!lines[i].contains("channel")) continue;
    EXPECT_FALSE(replied) << "a piece after the reply: " << lines[i].dump();
    EXPECT_EQ(lines[i]["channel"], 9);
    pieces.push_back(lines[i]["message"]);
  }
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0]["offset"], 0);
  ASSERT_EQ(pieces[0]["answers"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(pieces[0]["answers"][i]["plan"], singles[i]);
  EXPECT_EQ(singles[1]["destinationExists"], true);
}

// An unchanged file's analysis is answered from its row (a figure put there comes back); the
// quiet tone's bytes under the loud tone's name, size and even times are another file all the
// same (its change time moved, which no program sets), and are measured again.
TEST_F(Host, AnalysisIsAnsweredFromTheCacheUntilTheFileChanges) {
  HostProcess host(data_);
  const JsonValue path = args({{"path", loud_.string()}});
  const JsonValue first = host.value("analyze_track", path);
  const JsonValue quiet = host.value("analyze_track", args({{"path", quiet_.string()}}));
  ASSERT_GT(first["integratedLufs"].get<double>() - quiet["integratedLufs"].get<double>(), 11.0);
  {
    auto db = cache::open_cache_database(data_ / "library.db");
    ASSERT_TRUE(db) << db.error().to_string();
    auto row = db->get_cached_analysis_by_path(loud_.string());
    ASSERT_TRUE(row && *row);
    (*row)->integrated_lufs = -42.25;
    ASSERT_TRUE(db->put_cached_analysis(**row));
  }
  EXPECT_EQ(host.value("analyze_track", path)["integratedLufs"], -42.25);

  struct stat before {};
  ASSERT_EQ(::stat(loud_.c_str(), &before), 0);
  test_support::write_file(loud_, test_support::read_file(quiet_));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // The file system's clock may not have moved since: the times are set again until the change
  // time tells the rewrite.
  struct stat after {};
  for (int tries = 0; tries < 100000; ++tries) {
    ASSERT_EQ(::utimensat(AT_FDCWD, loud_.c_str(), times, 0), 0);
    ASSERT_EQ(::stat(loud_.c_str(), &after), 0);
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
      break;
    }
  }
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  const JsonValue again = host.value("analyze_track", path);
  EXPECT_EQ(again["integratedLufs"], quiet["integratedLufs"]);
  EXPECT_EQ(again["sourceFingerprint"], quiet["sourceFingerprint"]);
}

TEST_F(Host, AJobSessionWritesTheOutputAndItsRow) {
  fs::path destination;
  std::string source_fingerprint;
  {
    HostProcess host(data_);
    const JsonValue plan = plan_for(host, loud_);
    destination = plan["destinationPath"].get<std::string>();
    EXPECT_EQ(plan["destinationExists"], false);
    EXPECT_EQ(host.value("start_job_session", args({{"jobId", "batch"}})), nullptr);
    const JsonValue verification = host.reply(send_processing(host, plan, loud_));
    ASSERT_EQ(verification.value("ok", false), true) << verification.dump();
    source_fingerprint = verification["value"]["sourceFingerprint"];
    EXPECT_EQ(host.value("end_job_session"), nullptr);
    EXPECT_TRUE(fs::is_regular_file(destination));
    EXPECT_EQ(destination.parent_path(), out_);
    host.close_input();
    EXPECT_EQ(host.wait_for_exit(), 0);
  }
  auto db = cache::open_cache_database(data_ / "library.db");
  ASSERT_TRUE(db) << db.error().to_string();
  auto row = db->find_converted_output(loud_.string(), source_fingerprint);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->output_path, destination.string());
  EXPECT_EQ((*row)->target_lufs, -16.0);
  EXPECT_EQ((*row)->mode, "MatchTarget");
  EXPECT_EQ(test_support::temporary_outputs(out_), std::vector<std::string>{});
}

TEST_F(Host, KeepsTheSavedLibraryAcrossSavesRemovalsAndAClear) {
  HostProcess host(data_);
  JsonValue tracks = {track(host, "t1", loud_), track(host, "t2", quiet_)};
  tracks[0]["stage"] = "Completed";
  tracks[0]["error"] = "Processing cancelled by user";
  tracks[0]["errorKind"] = "CancelledByUser";
  const auto restored = [&host] { return ids_of(host.value("get_saved_library_session")); };
  EXPECT_EQ(restored(), std::vector<std::string>{}) << "a fresh folder";
  EXPECT_EQ(host.value("save_library_session", args({{"tracks", tracks}})), nullptr);
  EXPECT_EQ(restored(), (std::vector<std::string>{"t1", "t2"}));
  // The rows as stored; a restore brings the first back "Ready", its output being unknown.
  EXPECT_EQ(host.value("__test_stored_session_rows"),
            JsonValue::parse(R"([{"trackId": "t1", "sourcePath": ")" + loud_.string() +
                             R"(", "stage": "Completed", "selected": false,
                                 "errorMessage": "Processing cancelled by user",
                                 "errorKind": "CancelledByUser", "completedOutputPath": null},
                                {"trackId": "t2", "sourcePath": ")" +
                             quiet_.string() + R"(", "stage": "Ready", "selected": false,
                                 "errorMessage": null, "errorKind": null,
                                 "completedOutputPath": null}])"));
  const JsonValue back = host.value("get_saved_library_session");
  EXPECT_EQ(back[0]["stage"], "Ready");
  EXPECT_EQ(back[0]["errorKind"], "CancelledByUser");
  EXPECT_EQ(back[1]["errorKind"], nullptr);
  EXPECT_EQ(host.value("remove_library_track", args({{"trackId", "t1"}})), nullptr);
  EXPECT_EQ(restored(), std::vector<std::string>{"t2"});
  EXPECT_EQ(host.value("clear_library_session"), nullptr);
  EXPECT_EQ(restored(), std::vector<std::string>{});
}

TEST_F(Host, AnswersEveryLineWithTheProgramsTexts) {
  HostProcess host(data_);
  const std::string missing = (crate_ / "missing.wav").string();
  const std::string folder = crate_.string();
  // line sent | its reply's id | ok | the value, or the error text | the failure's kind
  const struct {
    std::string line;
    JsonValue id;
    bool ok;
    JsonValue answer;
    JsonValue kind = "Other";
  } cases[] = {
      {R"({"id":8,"command":"probe_file","args":{"path":")" + missing + R"("}})", 8, false,
       "I/O error: No such file or directory (os error 2)", "SourceMissing"},
      {R"({"id":9,"command":"probe_file","args":{"path":")" + folder + R"("}})", 9, false,
       "I/O error: Is a folder, not a file: " + folder, "SourceUnreadable"},
      {R"({"id":1,"command":"no_such_command","args":{}})", 1, false,
       "Command no_such_command not found"},
      {R"({"id":2,"command":"probe_file","args":{}})", 2, false,
       "invalid args `path` for command `probe_file`: command probe_file missing required key "
       "path"},
      {R"({"id":3,"command":"discover_files_stream","args":{"paths":[],"recursive":false,)"
       R"("onProgress":"channel 3"}})",
       3, false,
       "invalid args `onProgress` for command `discover_files_stream`: invalid type: string "
       "\"channel 3\", expected a channel reference"},
      {R"({"id":4,"command":"get_default_output_dir"})", 4, true,
       (data_ / "Music" / "Corvantis_Normalized").string(), nullptr},
      {R"({"id":5,"command":"pick_files_dialog","args":{}})", 5, true, JsonValue::array(), nullptr},
      {R"({"id":6,"command":"pick_folder_dialog","args":{}})", 6, true, nullptr, nullptr},
      {R"({"id":7,"command":"set_taskbar_progress","args":{"status":"Normal","progress":40}})", 7,
       true, nullptr, nullptr},
      {"not a request", nullptr, false, "The host received a line it does not know"},
      {R"({"command":"probe_file","args":{}})", nullptr, false,
       "The host received a line it does not know"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::size_t before = host.lines().size();
    host.send_line(c.line);
    const auto index = host.wait_for_line(
        [&c](const JsonValue& line) { return line.contains("id") && line["id"] == c.id; }, before);
    ASSERT_TRUE(index);
    const JsonValue reply = host.lines()[*index];
    EXPECT_EQ(reply["ok"], c.ok);
    EXPECT_EQ(reply[c.ok ? "value" : "error"], c.answer);
    EXPECT_EQ(reply.value("kind", JsonValue()), c.kind);
  }
}

// The early restore (begun at start, on a folder an earlier run saved to) and a restore asked
// for later both answer with the rows they read, whatever is stored while their reply is held.
TEST_F(Host, ASaveStoredWhileAHeldRestoreIsPendingIsNotInItsAnswer) {
  {
    HostProcess first(data_);
    EXPECT_EQ(first.value("save_library_session",
                          args({{"tracks", JsonValue::array({track(first, "t1", loud_)})}})),
              nullptr);
  }
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "the restore begun at start" : "a restore asked for later");
    HostProcess host(data_);
    const JsonValue both = {track(host, "t1", loud_), track(host, "t2", quiet_)};
    // A restore asked for later reads afresh: a save has made the early answer stale.
    if (!at_start) {
      EXPECT_EQ(host.value("save_library_session", args({{"tracks", JsonValue::array({both[0]})}})),
                nullptr);
    }
    EXPECT_EQ(
        host.value("__test_slow_library_restores", args({{"milliseconds", kHeldUntilReleasedMs}})),
        nullptr);
    const std::uint64_t restore = host.send("get_saved_library_session");
    EXPECT_EQ(host.value("save_library_session", args({{"tracks", both}})), nullptr);
    for (const JsonValue& line : host.lines()) {
      EXPECT_FALSE(is_reply_to(line, restore)) << "the restore replied while held";
    }
    EXPECT_EQ(host.value("__test_slow_library_restores", args({{"milliseconds", 0}})), nullptr);
    const JsonValue held = host.reply(restore);
    EXPECT_EQ(ids_of(held["value"]), std::vector<std::string>{"t1"}) << held.dump();
    EXPECT_EQ(ids_of(host.value("get_saved_library_session")),
              (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(host.value("save_library_session", args({{"tracks", JsonValue::array({both[0]})}})),
              nullptr);
  }
}

TEST_F(Host, AHeldAnalysisEndsWhenAnalysisIsCancelled) {
  HostProcess host(data_);
  EXPECT_EQ(host.value("__test_slow_analyses", args({{"milliseconds", kHeldUntilReleasedMs}})),
            nullptr);
  const std::uint64_t analysis = host.send("analyze_track", args({{"path", loud_.string()}}));
  EXPECT_EQ(host.value("cancel_analysis"), nullptr);
  const JsonValue cancelled = host.reply(analysis);
  EXPECT_EQ(cancelled["ok"], false);
  EXPECT_EQ(cancelled["error"], "Analysis cancelled");
  EXPECT_EQ(cancelled["kind"], "CancelledByUser");

  // Nothing was stored for it: with the flag down and the hold off, the file is measured.
  EXPECT_EQ(host.value("reset_cancel_analysis_flag"), nullptr);
  EXPECT_EQ(host.value("__test_slow_analyses", args({{"milliseconds", 0}})), nullptr);
  EXPECT_TRUE(
      host.value("analyze_track", args({{"path", loud_.string()}})).contains("integratedLufs"));
}

// A logout while an import's analyses run: they end cancelled by the close, for the next start
// to do again, not by the user.
TEST_F(Host, ASignalEndsAHeldAnalysisAsCancelledByTheClose) {
  HostProcess host(data_);
  EXPECT_EQ(host.value("__test_slow_analyses", args({{"milliseconds", kHeldUntilReleasedMs}})),
            nullptr);
  const std::uint64_t analysis = host.send("analyze_track", args({{"path", loud_.string()}}));
  host.signal(SIGTERM);
  const JsonValue cancelled = host.reply(analysis);
  EXPECT_EQ(cancelled["error"], "Analysis cancelled");
  EXPECT_EQ(cancelled["kind"], "CancelledByClose");
  host.close_input();
  EXPECT_EQ(host.wait_for_exit(), 0);
}

TEST_F(Host, AHeldProcessingJobCancelledBeforeItsCommitLeavesNoFile) {
  HostProcess host(data_);
  const JsonValue plan = plan_for(host, loud_);
  EXPECT_EQ(host.value("__test_slow_processing", args({{"milliseconds", kHeldUntilReleasedMs}})),
            nullptr);
  EXPECT_EQ(host.value("start_job_session", args({{"jobId", "batch"}})), nullptr);
  const std::uint64_t job = send_processing(host, plan, loud_);
  // Held with its output written and verified beside the destination.
  ASSERT_TRUE(
      test_support::eventually([&] { return !test_support::temporary_outputs(out_).empty(); }));
  EXPECT_EQ(host.value("cancel_processing"), nullptr);
  const JsonValue cancelled = host.reply(job);
  EXPECT_EQ(cancelled["ok"], false);
  EXPECT_EQ(cancelled["error"], kProcessingCancelledText);
  EXPECT_EQ(cancelled["kind"], "CancelledByUser");
  EXPECT_EQ(entries_of(out_), std::vector<std::string>{});
}

// A program killed mid-batch leaves its temporary output behind; the next start removes it from
// the folders the library wrote to, with no output written there. A temporary of a program still
// writing into a folder stays, and that program's output is whole.
TEST_F(Host, AKilledProgramsTemporariesGoAtTheNextStartAndALiveOnesStay) {
  const fs::path live_out = dir_ / "live out";  // sorted before the other folder
  fs::create_directories(live_out);
  HostProcess other(dir_ / "other data");
  const JsonValue other_plan = plan_for(other, quiet_, live_out);
  EXPECT_EQ(other.value("__test_slow_processing", args({{"milliseconds", kHeldUntilReleasedMs}})),
            nullptr);
  EXPECT_EQ(other.value("start_job_session", args({{"jobId", "batch"}})), nullptr);
  const std::uint64_t other_job = send_processing(other, other_plan, quiet_);
  ASSERT_TRUE(test_support::eventually(
      [&] { return test_support::temporary_outputs(live_out).size() == 1; }));
  const auto live = test_support::temporary_outputs(live_out);
  {
    HostProcess killed(data_);
    const JsonValue plans[] = {plan_for(killed, loud_, out_), plan_for(killed, loud_, live_out),
                               plan_for(killed, quiet_, out_)};
    EXPECT_EQ(killed.value("start_job_session", args({{"jobId", "batch"}})), nullptr);
    // An output into each folder, so that the library knows both; then one held before its commit.
    for (const JsonValue& plan : {plans[0], plans[1]}) {
      const JsonValue done = killed.reply(send_processing(killed, plan, loud_));
      ASSERT_EQ(done.value("ok", false), true) << done.dump();
    }
    EXPECT_EQ(
        killed.value("__test_slow_processing", args({{"milliseconds", kHeldUntilReleasedMs}})),
        nullptr);
    send_processing(killed, plans[2], quiet_);
    ASSERT_TRUE(test_support::eventually(
        [&] { return test_support::temporary_outputs(out_).size() == 1; }));
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait_for_exit(), 128 + SIGKILL);
  }
  ASSERT_EQ(test_support::temporary_outputs(out_).size(), 1u);
  HostProcess restarted(data_);
  // The folders are swept in byte order: the live one has had its turn once the other is clear.
  EXPECT_TRUE(test_support::eventually([&] {
    return test_support::temporary_outputs(out_).empty();
  })) << ::testing::PrintToString(entries_of(out_));
  EXPECT_EQ(test_support::temporary_outputs(live_out), live);
  EXPECT_EQ(other.value("__test_slow_processing", args({{"milliseconds", 0}})), nullptr);
  const JsonValue committed = other.reply(other_job);
  EXPECT_EQ(committed.value("ok", false), true) << committed.dump();
  EXPECT_EQ(entries_of(live_out), (std::vector<std::string>{"a loud.wav", "b quiet.wav"}));
}

// Killed while a job is held with its output's row written, before the commit, or with the
// output committed, before the reply. The page had saved the track as its batch started,
// "Processing" without an output. The next start on the same data brings the track back as
// the disk has it, and a batch at the same settings has nothing to refuse: the output the
// track holds is the one at its plan's path, or that path is free and the track is processed.
// Another file put at that path before the kill is not taken for the output: the track is not
// Completed by it, and its plan finds a file in the way.
TEST_F(Host, AKillAroundACommitLeavesTheTrackAsTheDiskHasIt) {
  // name | the hold | the output is in place at the kill | another file is put at its path
  const struct {
    const char* name;
    const char* hold;
    bool committed;
    bool foreign;
  } cases[] = {
      {"held with its row written, before the commit", "__test_slow_processing", false, false},
      {"held with its output in place, before the reply", "__test_slow_processing_replies", true,
       false},
      {"held with its row written, another file put at its path", "__test_slow_processing", false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir case_dir;
    const fs::path data = case_dir / "data";
    const fs::path out = case_dir / "out";
    fs::create_directories(out);
    std::string destination;
    {
      HostProcess host(data);
      const JsonValue plan = plan_for(host, loud_, out);
      destination = plan["destinationPath"];
      JsonValue saved = track(host, "t1", loud_);
      saved["stage"] = "Processing";
      EXPECT_EQ(host.value("save_library_session", args({{"tracks", JsonValue::array({saved})}})),
                nullptr);
      EXPECT_EQ(host.value(c.hold, args({{"milliseconds", kHeldUntilReleasedMs}})), nullptr);
      EXPECT_EQ(host.value("start_job_session", args({{"jobId", "batch"}})), nullptr);
      send_processing(host, plan, loud_);
      auto db = cache::open_cache_database(data / "library.db");
      ASSERT_TRUE(db) << db.error().to_string();
      const std::string source_fingerprint = saved["source"]["fingerprint"];
      ASSERT_TRUE(test_support::eventually([&] {
        auto row = db->find_converted_output(loud_.string(), source_fingerprint);
        const bool recorded = row && *row && (*row)->output_path == destination;
        const bool in_place = fs::exists(destination);
        return recorded && in_place == c.committed &&
               test_support::temporary_outputs(out).empty() == c.committed;
      }));
      if (c.foreign) test_support::write_file(destination, std::string(30, 'x'));
      host.signal(SIGKILL);
      EXPECT_EQ(host.wait_for_exit(), 128 + SIGKILL);
    }
    HostProcess restarted(data);
    const JsonValue restored = restarted.value("get_saved_library_session");
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0]["stage"], c.committed ? "Completed" : "Processing");
    if (c.committed) {
      EXPECT_EQ(restored[0]["completedOutput"]["path"], destination);
      EXPECT_EQ(restored[0]["completedOutput"]["targetLufs"], -16.0);
    } else {
      EXPECT_TRUE(restored[0]["completedOutput"].is_null()) << restored[0].dump();
      EXPECT_TRUE(test_support::eventually([&] {
        return test_support::temporary_outputs(out).empty();
      })) << "the killed job's temporary output is swept";
    }
    const JsonValue again = plan_for(restarted, loud_, out);
    EXPECT_EQ(again["destinationPath"], destination);
    EXPECT_EQ(again["destinationExists"], c.committed || c.foreign);
    if (c.foreign) {
      EXPECT_EQ(test_support::read_file(destination), std::string(30, 'x'));
    } else if (c.committed) {
      const JsonValue& output = restored[0]["completedOutput"];
      EXPECT_EQ(output["ceilingDbtp"], again["truePeakCeilingDbtp"]);
      EXPECT_EQ(output["mode"], again["mode"]);
    } else {
      EXPECT_EQ(restarted.value("start_job_session", args({{"jobId", "batch"}})), nullptr);
      const JsonValue done = restarted.reply(send_processing(restarted, again, loud_));
      EXPECT_EQ(done.value("ok", false), true) << done.dump();
    }
  }
}

TEST_F(Host, InputEndedMidBatchCancelsTheJobsAndExitsZero) {
  HostProcess host(data_);
  const JsonValue plans[] = {plan_for(host, loud_), plan_for(host, quiet_)};
  EXPECT_EQ(host.value("__test_slow_processing", args({{"milliseconds", kHeldUntilReleasedMs}})),
            nullptr);
  EXPECT_EQ(host.value("start_job_session", args({{"jobId", "batch"}})), nullptr);
  const std::uint64_t jobs[] = {send_processing(host, plans[0], loud_),
                                send_processing(host, plans[1], quiet_)};
  ASSERT_TRUE(
      test_support::eventually([&] { return test_support::temporary_outputs(out_).size() == 2; }));
  host.close_input();
  EXPECT_EQ(host.wait_for_exit(), 0);
  for (const std::uint64_t job : jobs) {
    const JsonValue reply = host.reply(job);
    EXPECT_EQ(reply["error"], kProcessingCancelledText) << reply.dump();
    EXPECT_EQ(reply["kind"], "CancelledByClose");  // done again, not offered for Retry by it
  }
  EXPECT_EQ(entries_of(out_), std::vector<std::string>{});
}

// A worker that outlives the close's drain deadline keeps the host open, answering, until it
// ends; the same signal again ends the host at once.
TEST_F(Host, ASignalWhileAWorkerRunsClosesOnceItEnds) {
  // name | what follows the delay | exit status | "shutdown-complete" sent
  const struct {
    const char* name;
    bool signal_again;
    int status;
    bool completed;
  } cases[] = {
      {"the worker ends", false, 0, true},
      {"the signal again", true, 128 + SIGTERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostProcess host(data_, {"--drain-deadline-ms", "50"});
    EXPECT_EQ(host.value("__test_hold_worker"), nullptr);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_for_event("shutdown-delayed"), JsonValue(1));
    if (c.signal_again) {
      host.signal(SIGTERM);
    } else {
      EXPECT_EQ(host.value("__test_release_workers"), nullptr);
      // The window goes once the drain is over; the client's closing turn, then the end.
      EXPECT_TRUE(host.wait_for_event("host-window-closing"));
      host.close_input();
    }
    EXPECT_EQ(host.wait_for_exit(), c.status);
    bool completed = false;
    for (const JsonValue& line : host.lines()) {
      completed = completed || line.value("event", std::string()) == "shutdown-complete";
    }
    EXPECT_EQ(completed, c.completed);
  }
}

// A logout: the signal closes the window, and the client's last save in its closing turn is
// stored before the host ends.
TEST_F(Host, ASignalGivesTheClientItsClosingTurnBeforeTheHostEnds) {
  {
    HostProcess host(data_);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_for_event("host-window-closing"), nullptr);
    EXPECT_EQ(host.value("save_library_session",
                         args({{"tracks", JsonValue::array({track(host, "last", loud_)})}})),
              nullptr);
    host.close_input();
    EXPECT_EQ(host.wait_for_exit(), 0);
  }
  HostProcess restarted(data_);
  EXPECT_EQ(ids_of(restarted.value("get_saved_library_session")), std::vector<std::string>{"last"});
}

// Killed while a save waits its turn, or while a long list is being written: the next start
// restores a whole list, the last one stored.
TEST_F(Host, AKillMidSaveLeavesTheLastStoredListForTheNextStart) {
  // name | the save killed is held behind a slow one
  const struct {
    const char* name;
    bool behind_slow_save;
  } cases[] = {
      {"behind a slow save", true},
      {"a long list on its way", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> stored;
    std::vector<std::string> long_list;
    {
      HostProcess host(data_);
      const JsonValue one = track(host, "t1", loud_);
      EXPECT_EQ(host.value("save_library_session", args({{"tracks", JsonValue::array({one})}})),
                nullptr);
      stored = {"t1"};
      JsonValue tracks = JsonValue::array();
      for (int i = 0; i < 1000; ++i) {
        JsonValue copy = one;
        copy["id"] = "long-" + std::to_string(i);
        long_list.push_back(copy["id"]);
        tracks.push_back(std::move(copy));
      }
      if (c.behind_slow_save) {
        EXPECT_EQ(
            host.value("__test_slow_library_saves", args({{"milliseconds", kHeldUntilReleasedMs}})),
            nullptr);
      }
      host.send("save_library_session", args({{"tracks", tracks}}));
      // The calls on the saved library are read in turn: once this one is answered, the save
      // has been read and is being stored (or waits behind the slow one).
      EXPECT_EQ(host.value("keep_library_session_copy"), nullptr);
      host.signal(SIGKILL);
      EXPECT_EQ(host.wait_for_exit(), 128 + SIGKILL);
    }
    HostProcess restarted(data_);
    const std::vector<std::string> restored = ids_of(restarted.value("get_saved_library_session"));
    if (c.behind_slow_save) {
      EXPECT_EQ(restored, stored);
    } else {
      EXPECT_TRUE(restored == stored || restored == long_list)
          << restored.size() << " tracks restored";
    }
    EXPECT_EQ(restarted.value("clear_library_session"), nullptr);
  }
}

}  // namespace
}  // namespace corvantis::host::testing
