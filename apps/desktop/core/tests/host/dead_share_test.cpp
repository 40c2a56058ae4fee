// Every command that takes a path, given one on a share that does not answer (a mount whose
// server never takes up the kernel's first message): its reply comes within the gate's bound,
// the command sent after it is answered at once, and a signal right after it ends the host
// within the close's bound. Every command of the command table has a row here, or is named as
// one that takes no path.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "blocking_mount.hpp"
#include "command_table.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/reachable_mounts.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "host_process.hpp"

namespace corvantis::host::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A reply that waited on the share at most the gate's bound, with room for a busy machine.
constexpr milliseconds kReplyBound = desktop::ReachableMounts::kAnswerBound + milliseconds(3000);
// A command that did not wait behind one held by the share: well within the gate's bound.
constexpr milliseconds kAtOnceBound = desktop::ReachableMounts::kAnswerBound / 2;
// The program's close: its drain's deadline.
constexpr milliseconds kDrainBound{10000};

JsonValue object_of(std::initializer_list<nlohmann::json::object_t::value_type> fields) {
  return JsonValue(nlohmann::json::object_t(fields));
}

milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A call on the dead share: its command and arguments, what the host is told first, and
// whether its reply names the share's silence.
struct Row {
  JsonValue args;
  bool names_the_share = true;
  std::function<void(HostProcess&)> before = {};
};

// What one row's two hosts showed.
struct Seen {
  JsonValue reply;
  milliseconds reply_after{0};
  JsonValue next_reply;
  milliseconds next_after{0};
  int exit_status = -1;
  milliseconds exit_after{0};
};

// The command, the next one, then their replies; a signal to a second host right after the
// command, then its end.
Seen drive(const std::string& command, const Row& row, HostProcess& answering,
           HostProcess& signalled) {
  Seen seen;
  if (row.before) row.before(answering);
  const auto sent = Clock::now();
  const auto id = answering.send(command, row.args);
  const auto next_sent = Clock::now();
  seen.next_reply = answering.reply(answering.send("get_default_output_dir"));
  seen.next_after = since(next_sent);
  seen.reply = answering.reply(id);
  seen.reply_after = since(sent);

  if (row.before) row.before(signalled);
  signalled.send(command, row.args);
  const auto signalled_at = Clock::now();
  signalled.signal(SIGTERM);
  // The client's closing turn: nothing more to say.
  signalled.close_input();
  seen.exit_status = signalled.wait_for_exit();
  seen.exit_after = since(signalled_at);
  return seen;
}

TEST(DeadShare, EveryCommandThatTakesAPathAnswersWithinTheBoundAndTheCloseDoesNotWaitForIt) {
  const test_support::TempDir dir;
  const fs::path local = dir / "crate/a.wav";
  fs::create_directories(local.parent_path());
  ASSERT_TRUE(test_support::make_tone(local, 1.0, 1000.0, -12.0, 48000, 2, {"-b", "16"}));
  // Declared before the hosts: it goes after them.
  desktop::testing::BlockingMount share(dir / "share");
  if (!share.mounted()) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  const std::string dead_folder = (share.point() / "set").string();
  const std::string dead_file = dead_folder + "/a.wav";

  // Records as the page sends them, of the local file, then moved onto the share.
  JsonValue source, analysis, plan;
  {
    HostProcess helper(dir / "helper");
    const JsonValue path = object_of({{"path", local.string()}});
    source = helper.value("probe_file", path);
    analysis = helper.value("analyze_track", path);
    plan = helper.value("generate_processing_plan",
                        object_of({{"sourceFile", source},
                                   {"analysis", analysis},
                                   {"targetLufs", -16.0},
                                   {"ceilingDbtp", -1.0},
                                   {"mode", "MatchTarget"},
                                   {"destinationDir", (dir / "out").string()}}));
  }
  source["path"] = dead_file;
  plan["destinationPath"] = dead_folder + "/out/a.wav";
  plan.erase("destinationExists");
  const JsonValue track =
      object_of({{"id", "t"}, {"source", source}, {"stage", "Ready"}, {"selected", false}});
  const JsonValue saved = object_of({{"tracks", JsonValue::array({track})}});

  const std::map<std::string, Row> rows{
      {"probe_file", {object_of({{"path", dead_file}})}},
      {"analyze_track", {object_of({{"path", dead_file}})}},
      {"discover_files",
       {object_of({{"paths", JsonValue::array({dead_folder})}, {"recursive", true}})}},
      {"discover_files_stream",
       {object_of({{"paths", JsonValue::array({dead_folder})},
                   {"recursive", false},
                   {"onProgress", object_of({{"__channel__", 1}})}})}},
      {"generate_processing_plan",
       {object_of({{"sourceFile", source},
                   {"analysis", analysis},
                   {"targetLufs", -16.0},
                   {"ceilingDbtp", -1.0},
                   {"mode", "MatchTarget"},
                   {"destinationDir", dead_folder}})}},
      // Each destination on the share is looked at within the bound; the plans come over the
      // channel, the reply counts them.
      {"generate_processing_plans",
       {object_of({{"tracks", JsonValue::array(
                                  {object_of({{"sourceFile", source}, {"analysis", analysis}})})},
                   {"targetLufs", -16.0},
                   {"ceilingDbtp", -1.0},
                   {"mode", "MatchTarget"},
                   {"destinationDir", dead_folder},
                   {"onPlans", object_of({{"__channel__", 2}})}}),
        false}},
      {"look_at_paths", {object_of({{"paths", JsonValue::array({dead_file})}})}},
      {"start_processing_track", {object_of({{"plan", plan}, {"sourcePath", dead_file}})}},
      {"get_waveform",
       {object_of(
           {{"path", dead_file}, {"fingerprint", std::string(64, 'a')}, {"requestId", "w"}})}},
      {"get_track_artwork", {object_of({{"path", dead_file}})}},
      {"open_folder_in_explorer",
       {object_of({{"folderPath", dead_folder + "/new"}, {"createIfMissing", true}})}},
      // Neither looks at the path now: the folder is swept, or the dialog shown, later.
      {"get_default_output_dir", {object_of({{"keptDir", dead_folder}}), false}},
      {"pick_folder_dialog", {object_of({{"initialDir", dead_folder}}), false}},
      // The saved library: stored without a look, then restored through the gate.
      {"save_library_session", {saved, false}},
      {"get_saved_library_session",
       {JsonValue::object(), true,
        [saved](HostProcess& host) { host.value("save_library_session", saved); }}},
      {"__test_allow_media", {object_of({{"path", dead_file}}), false}},
  };
  const std::set<std::string> take_no_path{"start_job_session",
                                           "end_job_session",
                                           "cancel_processing",
                                           "reset_cancel_flag",
                                           "cancel_analysis",
                                           "reset_cancel_analysis_flag",
                                           "check_encoder_availability",
                                           "set_taskbar_progress",
                                           "clear_library_session",
                                           "keep_library_session_copy",
                                           "remove_library_track",
                                           "pick_files_dialog",
                                           "cancel_waveform",
                                           "resolve_demo_fixtures",
                                           "__test_channel_then_reply",
                                           "__test_hold_worker",
                                           "__test_release_workers",
                                           "__test_slow_library_saves",
                                           "__test_slow_library_restores",
                                           "__test_slow_analyses",
                                           "__test_slow_processing",
                                           "__test_slow_processing_replies",
                                           "__test_stored_session_rows"};
  for (const auto& entry : desktop::command_table()) {
    const std::string name(entry.name);
    EXPECT_EQ(rows.count(name) + take_no_path.count(name), 1u)
        << name << ": a command needs a row here, or to be named as one that takes no path";
  }

  // Two hosts a row, all started before any is timed.
  const std::vector<std::pair<std::string, Row>> table(rows.begin(), rows.end());
  std::vector<std::unique_ptr<HostProcess>> hosts(table.size() * 2);
  {
    std::vector<std::thread> starting;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      starting.emplace_back([&hosts, &dir, i] {
        hosts[i] = std::make_unique<HostProcess>(dir / ("host-" + std::to_string(i)));
      });
    }
    for (auto& thread : starting) thread.join();
  }
  std::vector<Seen> seen(table.size());
  {
    std::vector<std::thread> driving;
    for (std::size_t i = 0; i < table.size(); ++i) {
      driving.emplace_back([&, i] {
        seen[i] = drive(table[i].first, table[i].second, *hosts[2 * i], *hosts[2 * i + 1]);
      });
    }
    for (auto& thread : driving) thread.join();
  }

  const std::string silence = desktop::kShareSilentText.data();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& [command, row] = table[i];
    const Seen& s = seen[i];
    SCOPED_TRACE(command);
    std::printf(
        "%-26s reply after %5lld ms, next after %4lld ms, ended %5lld ms after the signal\n",
        command.c_str(), static_cast<long long>(s.reply_after.count()),
        static_cast<long long>(s.next_after.count()), static_cast<long long>(s.exit_after.count()));
    ASSERT_TRUE(s.reply.is_object()) << "no reply";
    EXPECT_LT(s.reply_after, kReplyBound);
    EXPECT_EQ(s.reply.dump().find(silence) != std::string::npos, row.names_the_share)
        << s.reply.dump();
    EXPECT_EQ(s.next_reply.value("ok", false), true);
    EXPECT_LT(s.next_after, kAtOnceBound);
    EXPECT_EQ(s.exit_status, 0);
    EXPECT_LT(s.exit_after, kDrainBound);
  }
}

}  // namespace
}  // namespace corvantis::host::testing
