// The command table and the argument reader: names, keys, types and the exact texts of
// argument errors, as the page sees them.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_table.hpp"
#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/source_file.hpp"
#include "fakes.hpp"

namespace corvantis::desktop {
namespace {

using testing::Harness;

// One table row: the command name, its arguments as raw JSON text, whether the reply must be a
// success, and the exact reply body, compared character for character.
struct ArgumentCase {
  const char* command;
  const char* args_json;
  bool ok;
  const char* reply;
};

class ArgumentErrors : public ::testing::TestWithParam<ArgumentCase> {};

// Each row gets a fresh Harness, so no session or flag set by an earlier row can change the reply.
TEST_P(ArgumentErrors, ReplyIsExact) {
  const auto& c = GetParam();
  Harness h;
  // The arguments go in as JSON text; the row whose text is null gets the same missing-key reply
  // as the empty object, not a type error.
  const auto reply = h.call(c.command, c.args_json);
  // The body is printed on failure so a wrong ok flag shows the text that came back.
  EXPECT_EQ(reply.ok, c.ok) << reply.body;
  EXPECT_EQ(reply.body, c.reply);
  // Exactly one reply per call, whether the arguments failed or the body ran.
  EXPECT_EQ(reply.count, 1);
}

// Reply texts follow one form, invalid args `key` for command `name`: detail, where the detail
// tells a missing key, a wrong JSON kind (invalid type) and a right kind out of range (invalid
// value) apart. For progress, -1 is a value error while 1.5 and "5" are type errors, and
// 18446744073709551615, the largest u64, is accepted; null is accepted for both progress and
// status. Successful calls here reply with the JSON text null. The name generator prefixes the row
// index because commands repeat across rows.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    ::testing::Values(
        // command, arguments, ok, reply
        ArgumentCase{"analyze_track", "{}", false,
                     "invalid args `path` for command `analyze_track`: command analyze_track "
                     "missing required key path"},
        ArgumentCase{"analyze_track", R"({"path": 5})", false,
                     "invalid args `path` for command `analyze_track`: invalid type: integer "
                     "`5`, expected a string"},
        ArgumentCase{"analyze_track", R"({"path": null})", false,
                     "invalid args `path` for command `analyze_track`: invalid type: null, "
                     "expected a string"},
        ArgumentCase{"analyze_track", "null", false,
                     "invalid args `path` for command `analyze_track`: command analyze_track "
                     "missing required key path"},
        ArgumentCase{"start_job_session", R"({"jobId": ["a"]})", false,
                     "invalid args `jobId` for command `start_job_session`: invalid type: "
                     "sequence, expected a string"},
        ArgumentCase{"set_taskbar_progress", R"({"progress": -1})", false,
                     "invalid args `progress` for command `set_taskbar_progress`: invalid value: "
                     "integer `-1`, expected u64"},
        ArgumentCase{"set_taskbar_progress", R"({"progress": 1.5})", false,
                     "invalid args `progress` for command `set_taskbar_progress`: invalid type: "
                     "floating point `1.5`, expected u64"},
        ArgumentCase{"set_taskbar_progress", R"({"progress": "5"})", false,
                     "invalid args `progress` for command `set_taskbar_progress`: invalid type: "
                     "string \"5\", expected u64"},
        ArgumentCase{"set_taskbar_progress", R"({"progress": 3, "status": 1})", false,
                     "invalid args `status` for command `set_taskbar_progress`: invalid type: "
                     "integer `1`, expected a string"},
        ArgumentCase{"set_taskbar_progress", R"({"progress": null, "status": null})", true, "null"},
        ArgumentCase{"set_taskbar_progress", R"({"progress": 18446744073709551615})", true, "null"},
        ArgumentCase{"discover_files", R"({"paths": "a", "recursive": true})", false,
                     "invalid args `paths` for command `discover_files`: invalid type: string "
                     "\"a\", expected a sequence"},
        ArgumentCase{"discover_files", R"({"paths": ["a", 1], "recursive": true})", false,
                     "invalid args `paths` for command `discover_files`: invalid type: integer "
                     "`1`, expected a string"},
        // The first failing argument decides, in table order.
        ArgumentCase{"discover_files", R"({"requestId": 7})", false,
                     "invalid args `paths` for command `discover_files`: command discover_files "
                     "missing required key paths"},
        ArgumentCase{"discover_files", R"({"paths": [], "recursive": true, "requestId": 7})", false,
                     "invalid args `requestId` for command `discover_files`: invalid type: "
                     "integer `7`, expected a string"},
        ArgumentCase{"discover_files_stream",
                     R"({"paths": [], "recursive": false, "onProgress": 12})", false,
                     "invalid args `onProgress` for command `discover_files_stream`: invalid "
                     "type: integer `12`, expected a channel reference"},
        ArgumentCase{"discover_files_stream", R"({"paths": [], "recursive": false})", false,
                     "invalid args `onProgress` for command `discover_files_stream`: command "
                     "discover_files_stream missing required key onProgress"},
        ArgumentCase{"open_folder_in_explorer", R"({"folderPath": "/x", "createIfMissing": 1})",
                     false,
                     "invalid args `createIfMissing` for command `open_folder_in_explorer`: "
                     "invalid type: integer `1`, expected a boolean"},
        ArgumentCase{"get_waveform", R"({"path": "/a", "fingerprint": "f"})", false,
                     "invalid args `requestId` for command `get_waveform`: command get_waveform "
                     "missing required key requestId"},
        ArgumentCase{"save_library_session", R"({"tracks": {}})", false,
                     "invalid args `tracks` for command `save_library_session`: invalid type: "
                     "map, expected a sequence"},
        ArgumentCase{"remove_library_track", R"({"trackId": false})", false,
                     "invalid args `trackId` for command `remove_library_track`: invalid type: "
                     "boolean `false`, expected a string"},
        // Commands without JSON arguments accept any arguments object.
        ArgumentCase{"cancel_processing", R"({"unrelated": 1, "jobId": [true]})", true, "null"},
        ArgumentCase{"reset_cancel_analysis_flag", R"({"x": null})", true, "null"},
        // Arguments read well reach the body.
        ArgumentCase{"cancel_waveform", R"({"requestId": "r1", "other": {}})", true, "null"},
        // null counts as false: the missing folder is not created.
        ArgumentCase{"open_folder_in_explorer", R"({"folderPath": "/x", "createIfMissing": null})",
                     false, "Directory does not exist: /x"},
        ArgumentCase{"probe_file", R"({"path": "/a.wav"})", false,
                     "I/O error: No such file or directory (os error 2)"}),
    [](const auto& test) { return std::to_string(test.index) + "_" + test.param.command; });

// Lookup is exact: a change of case, a leading or trailing space, a missing or extra last letter,
// the empty name, a trailing newline and __proto__ must all miss.
TEST(CommandNames, NearMissesAreNotFound) {
  Harness h;
  // name sent, as the shell passes it on
  for (const char* name : {"Cancel_processing", "CANCEL_PROCESSING", "cancel_processing ",
                           " cancel_processing", "cancel_processin", "cancel_processingg", "",
                           "probe_fil", "get_track_artwork\n", "__proto__"}) {
    // A fresh ReplyBox per name; the direct dispatch_command call must return false for a name
    // with no table entry.
    testing::ReplyBox box;
    EXPECT_FALSE(
        dispatch_command(*h.backend, name, nlohmann::json::object(), h.context(), box.responder()))
        << name;
    // Through the harness, the unknown name is echoed as sent into the reply text, spaces and
    // newline included.
    const auto reply = h.call(name, "{}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, std::string("Command ") + name + " not found");
  }
}

// The table is checked both ways: each listed name is found under its exact name with the expected
// mode, and the count of table entries whose names do not start with __ must equal the list's
// size, so an added or dropped command fails here. The bool in each pair is true exactly when the
// entry's mode must be commands::Mode::Sync.
TEST(CommandNames, EveryCommandIsInTheTable) {
  // name, runs on the main thread inside the call
  const std::vector<std::pair<std::string, bool>> commands{{"probe_file", false},
                                                           {"analyze_track", false},
                                                           {"discover_files", false},
                                                           {"discover_files_stream", false},
                                                           {"start_job_session", true},
                                                           {"end_job_session", true},
                                                           {"cancel_processing", true},
                                                           {"reset_cancel_flag", true},
                                                           {"cancel_analysis", true},
                                                           {"reset_cancel_analysis_flag", true},
                                                           {"start_processing_track", false},
                                                           {"generate_processing_plan", false},
                                                           {"generate_processing_plans", false},
                                                           {"look_at_paths", false},
                                                           {"check_encoder_availability", false},
                                                           {"set_taskbar_progress", true},
                                                           {"get_saved_library_session", false},
                                                           {"save_library_session", false},
                                                           {"clear_library_session", false},
                                                           {"keep_library_session_copy", true},
                                                           {"remove_library_track", false},
                                                           {"pick_files_dialog", false},
                                                           {"pick_folder_dialog", false},
                                                           {"get_default_output_dir", true},
                                                           {"open_folder_in_explorer", false},
                                                           {"get_waveform", false},
                                                           {"cancel_waveform", true},
                                                           {"get_track_artwork", false},
                                                           {"resolve_demo_fixtures", false}};
  for (const auto& [name, sync] : commands) {
    const CommandEntry* entry = find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
    EXPECT_EQ(entry->mode == commands::Mode::Sync, sync) << name;
  }
  std::size_t production = 0;
  // rfind with position 0 only matches at the start, so this adds 1 for each name without the __
  // prefix; entries with the prefix are left out of the count.
  for (const auto& entry : command_table()) production += entry.name.rfind("__", 0) != 0;
  EXPECT_EQ(production, commands.size());
}

// With bytes_payload set in the context, each JSON argument read fails with a text naming the key
// and the bytes payload, so the empty object gets this text instead of the missing-key one.
TEST(CommandArguments, BytesPayloadFailsEveryJsonArgument) {
  Harness h;
  auto context = h.context();
  context.bytes_payload = true;
  auto reply = h.call_value("start_job_session", nlohmann::json::object(), context);
  EXPECT_EQ(reply.body,
            "invalid args `jobId` for command `start_job_session`: command start_job_session "
            "expected a value for key jobId but the IPC call used a bytes payload");
  // Optional keys too.
  reply = h.call_value("set_taskbar_progress", nlohmann::json::object(), context);
  EXPECT_EQ(reply.body,
            "invalid args `progress` for command `set_taskbar_progress`: command "
            "set_taskbar_progress expected a value for key progress but the IPC call used a "
            "bytes payload");
  // A command without JSON arguments does not care.
  reply = h.call_value("cancel_analysis", nlohmann::json::object(), context);
  // cancel_analysis reads no JSON argument, so the bytes payload does not fail it and it replies
  // null.
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "null");
}

// A record's object form, as the writer made it, turned into its array form: the field
// values in declaration order.
nlohmann::json array_form(const std::string& object_json) {
  // ordered_json keeps the keys in the order the writer emitted them, while plain nlohmann::json
  // stores them sorted by name; parsing into the ordered type is what puts the array in the
  // writer's order.
  const auto object = nlohmann::ordered_json::parse(object_json);
  nlohmann::json array = nlohmann::json::array();
  // Each value is dumped and parsed again to convert it from ordered_json into the plain json type
  // that the arguments object holds.
  for (const auto& item : object.items())
    array.push_back(nlohmann::json::parse(item.value().dump()));
  return array;
}

// A complete source record: its file name a.wav, joined with the destinationDir /out, gives the
// plan destination /out/a.wav expected below.
audio_core::SourceFile sample_source() {
  audio_core::SourceFile source;
  source.id = "file_0123456789ab";
  source.path = "/music/a.wav";
  source.file_name = "a.wav";
  source.fingerprint = std::string(64, 'a');
  source.container = "wav";
  source.codec = "pcm_s16le";
  source.duration_seconds = 1.5;
  source.sample_rate = 48000;
  source.channels = 2;
  return source;
}

// The analysis carries the same 64-character fingerprint as sample_source, so the two records
// describe one file.
audio_core::AnalysisResult sample_analysis() {
  audio_core::AnalysisResult analysis;
  analysis.schema_version = "1.0.0";
  analysis.algorithm_id = "itu-r-bs1770-4-dj-v1";
  analysis.analyzer_version = "1.4.1";
  analysis.source_fingerprint = std::string(64, 'a');
  analysis.integrated_lufs = -14.0;
  return analysis;
}

// generate_processing_plan must read both records in either form, ignore the unrelated key, and
// take mode only by its exact variant name: matchTarget fails while the error lists
// PreserveDynamics and MatchTarget.
TEST(CommandArguments, RecordsReadInObjectAndArrayForm) {
  Harness h;
  // The writers return a wrapped result that is dereferenced directly; the test expects writing
  // the sample records to succeed.
  const auto source_json = *audio_core::source_file_to_json(sample_source());
  const auto analysis_json = *audio_core::analysis_result_to_json(sample_analysis());
  // form of both records
  for (const bool as_array : {false, true}) {
    nlohmann::json args{{"targetLufs", -14},
                        {"ceilingDbtp", -1.0},
                        {"mode", "PreserveDynamics"},
                        {"destinationDir", "/out"},
                        {"unrelated", "ignored"}};
    // Both records switch form together on each pass, so the first pass tests the object form and
    // the second the array form.
    args["sourceFile"] = as_array ? array_form(source_json) : nlohmann::json::parse(source_json);
    args["analysis"] = as_array ? array_form(analysis_json) : nlohmann::json::parse(analysis_json);
    auto reply = h.call_value("generate_processing_plan", args);
    ASSERT_TRUE(reply.ok) << reply.body;
    // as_array is streamed so a failure names the form that broke.
    EXPECT_EQ(nlohmann::json::parse(reply.body)["destinationPath"], "/out/a.wav") << as_array;

    // Only mode changes from the passing call, so the error can only concern mode; the lower-case
    // first letter is the one difference from MatchTarget.
    args["mode"] = "matchTarget";
    reply = h.call_value("generate_processing_plan", args);
    EXPECT_EQ(reply.body,
              "invalid args `mode` for command `generate_processing_plan`: unknown variant "
              "`matchTarget`, expected `PreserveDynamics` or `MatchTarget`");
  }
}

// A record reader's own error text is passed on unchanged after the usual prefix naming the key
// and command.
TEST(CommandArguments, RecordReaderTextIsWrapped) {
  Harness h;
  const nlohmann::json bad = 5;
  // Only sourceFile is given, as a plain integer; it is still the reported key although every
  // other argument is missing too, so it is read first for this command.
  const auto reply = h.call_value("generate_processing_plan", nlohmann::json{{"sourceFile", bad}});
  EXPECT_EQ(reply.body, "invalid args `sourceFile` for command `generate_processing_plan`: " +
                            audio_core::read_source_file(bad).error().message);
  // A non-empty reader message keeps the check above from passing on the prefix alone.
  EXPECT_NE(audio_core::read_source_file(bad).error().message, "");
}

}  // namespace
}  // namespace corvantis::desktop
