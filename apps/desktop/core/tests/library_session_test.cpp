// The saved library session: save, removal, clear and the restore of every track from
// the files on disk, the analysis cache and the converted outputs.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "blocking_mount.hpp"
#include "corvantis/audio_core/track_item.hpp"
#include "corvantis/desktop/analysis.hpp"
#include "corvantis/desktop/error_kinds.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/library_session.hpp"
#include "corvantis/desktop/stored_rows_pruning.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/wav_writer.hpp"
#include "fakes.hpp"
#include "linked_share.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using audio_core::JsonValue;
using audio_core::TrackItemDto;
using testing::Harness;
using testing::parse_reply;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A short stereo file whose content (and so fingerprint) depends on `level`.
fs::path wav_file(const fs::path& file, float level = 0.1f) {
  std::vector<float> samples(2 * 2205, level);
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(media_io::write_wav(file, samples, 2, 44100, 16));
  return file;
}

std::string fingerprint_of(const fs::path& file) {
  return media_io::sha256_file_fingerprint(file).value_or("");
}

TrackItemDto track(std::string id, const fs::path& source, std::string stage) {
  TrackItemDto item;
  item.id = std::move(id);
  item.source.path = source;
  item.source.file_name = source.filename().string();
  item.stage = std::move(stage);
  item.selected = true;
  return item;
}

TrackItemDto with_output(TrackItemDto item, const fs::path& output) {
  item.completed_output = audio_core::CompletedOutputDto{
      "p", output.string(), "o", "s", -9, -1, audio_core::ProcessingMode::MatchTarget};
  return item;
}

std::string tracks_arg(const std::vector<TrackItemDto>& tracks) {
  std::string out = R"({"tracks":[)";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (i > 0) out += ',';
    EXPECT_TRUE(audio_core::serialize_track_item(out, tracks[i]));
  }
  return out + "]}";
}

testing::ReplyBox::Reply save(Harness& h, const std::vector<TrackItemDto>& tracks) {
  return h.call("save_library_session", tracks_arg(tracks));
}

JsonValue restore(Harness& h) {
  const auto reply = h.call("get_saved_library_session");
  EXPECT_TRUE(reply.ok) << reply.body;
  return reply.ok ? parse_reply(reply.body) : JsonValue::array();
}

std::vector<std::string> ids_of(const JsonValue& tracks) {
  std::vector<std::string> ids;
  for (const auto& item : tracks) ids.push_back(item["id"]);
  return ids;
}

// The row of an output of `source`, its fingerprint a stand-in and of no known size.
cache::ConvertedOutput output_row(const fs::path& source, const fs::path& output,
                                  const std::string& source_fingerprint, std::int64_t created_at,
                                  double target_lufs = -9.0, std::string mode = "MatchTarget",
                                  double ceiling_dbtp = -1.0) {
  cache::ConvertedOutput row;
  row.output_path = row.normalized_output_path = output.string();
  row.source_path = row.normalized_source_path = source.string();
  row.source_fingerprint = source_fingerprint;
  row.output_fingerprint = "out-" + output.filename().string();
  row.target_lufs = target_lufs;
  row.ceiling_dbtp = ceiling_dbtp;
  row.mode = std::move(mode);
  row.created_at_utc = created_at;
  return row;
}

void record_output(Harness& h, const fs::path& source, const fs::path& output,
                   const std::string& source_fingerprint, std::int64_t created_at,
                   double target_lufs = -9.0, std::string mode = "MatchTarget",
                   double ceiling_dbtp = -1.0) {
  cache::ConvertedOutput row = output_row(source, output, source_fingerprint, created_at,
                                          target_lufs, std::move(mode), ceiling_dbtp);
  // A committed output's row holds its size (looked at through the gate: an output may lie on a
  // share that does not answer).
  const FileLook look = FileLooks().look(output.string());
  if (look.regular_file) row.output_size_bytes = static_cast<std::int64_t>(look.state.size_bytes);
  ASSERT_TRUE(h.app().cache.record_converted_output(row));
}

cache::CachedAnalysis analysis_row(const fs::path& source) {
  cache::CachedAnalysis row;
  row.source_path = row.normalized_path = source.string();
  row.mtime = 1700000000;
  row.file_size = 4096;
  row.fingerprint = std::string(64, 'c');
  row.container = "wav";
  row.codec = "pcm_s16le";
  row.duration_seconds = 12.5;
  row.sample_rate = 44100;
  row.channels = 2;
  row.bit_depth = 16;
  row.title = "Cached Title";
  row.initial_key = "8A";
  row.bpm = 124;
  row.has_cover_art = true;
  row.integrated_lufs = -11.0;
  row.analyzed_at_utc = 1700000100;
  return row;
}

TEST(LibrarySession, EmptySaveEmptiesTheSession) {
  Harness h;
  const auto a = wav_file(h.dir / "a.wav");
  ASSERT_TRUE(save(h, {track("t1", a, "Ready")}).ok);
  const auto saved = save(h, {});
  ASSERT_TRUE(saved.ok) << saved.body;
  EXPECT_EQ(saved.body, "null");
  EXPECT_EQ(h.call("get_saved_library_session").body, "[]");
}

TEST(LibrarySession, SaveWithDuplicateIdsKeepsTheEarlierSession) {
  Harness h;
  const auto a = wav_file(h.dir / "a.wav");
  ASSERT_TRUE(save(h, {track("t1", a, "Ready"), track("t2", a, "Queued")}).ok);
  const auto failed = save(h, {track("x", a, "Ready"), track("x", a, "Ready")});
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.body.starts_with("Database error: ")) << failed.body;
  EXPECT_EQ(ids_of(restore(h)), (std::vector<std::string>{"t1", "t2"}));
}

TEST(LibrarySession, SavesTakeEffectInTheOrderSent) {
  Harness h;
  std::vector<TrackItemDto> many;
  for (int i = 0; i < 3000; ++i) {
    many.push_back(track("t" + std::to_string(i), "/music/" + std::to_string(i) + ".wav", "Ready"));
  }
  const JsonValue many_arg = JsonValue::parse(tracks_arg(many));
  const JsonValue one_arg = JsonValue::parse(tracks_arg({track("t7", "/music/7.wav", "Ready")}));
  // A long list, then at once a short one: the short one is what stays, every time.
  for (int round = 0; round < 10; ++round) {
    testing::ReplyBox first, second;
    invoke(*h.backend, "save_library_session", many_arg, h.context(), first.responder());
    invoke(*h.backend, "save_library_session", one_arg, h.context(), second.responder());
    ASSERT_TRUE(first.wait().ok);
    ASSERT_TRUE(second.wait().ok);
    EXPECT_EQ(ids_of(restore(h)), std::vector<std::string>{"t7"}) << "round " << round;
  }
}

// A long list is read a run of tracks at a time side by side: it is read exactly as one
// reader reads it, and a list with bad tracks fails with the first one's error, whichever run
// it lies in, leaving the earlier session as it was.
TEST(LibrarySession, ALongListIsReadAsOneReaderReadsIt) {
  Harness h;
  ASSERT_TRUE(save(h, {track("kept", "/music/kept.wav", "Ready")}).ok);
  std::vector<std::string> elements;
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    ASSERT_TRUE(audio_core::serialize_track_item(
        text, track("t" + std::to_string(i), "/music/" + std::to_string(i) + ".wav", "Ready")));
    elements.push_back(std::move(text));
  }
  const auto list_text = [&](const std::vector<std::pair<std::size_t, std::string>>& bad) {
    std::vector<std::string> list = elements;
    for (const auto& [index, text] : bad) list[index] = text;
    std::string out = R"({"tracks":[)";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i > 0 ? "," : "") + list[i];
    return out + "]}";
  };
  // name | elements replaced (index, text); an empty table is the valid list
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::string>> bad;
  };
  const Case cases[] = {
      {"valid", {}},
      {"a bad track in a late run", {{1400, R"({"id":"x"})"}}},
      {"bad tracks in two runs, the earlier named", {{1300, "17"}, {700, R"({"id":3})"}}},
      {"a bad last track", {{1499, "[]"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = list_text(c.bad);
    const auto expected = audio_core::track_items_from_array(JsonValue::parse(text)["tracks"]);
    const auto reply = h.call("save_library_session", text);
    ASSERT_EQ(reply.ok, expected.has_value()) << reply.body;
    if (!expected) {
      EXPECT_EQ(reply.body, "invalid args `tracks` for command `save_library_session`: " +
                                expected.error().message);
      EXPECT_EQ(ids_of(restore(h)), std::vector<std::string>{"kept"});
      continue;
    }
    const auto rows = h.app().cache.load_session_tracks();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), expected->size());
    for (std::size_t i = 0; i < rows->size(); ++i) {
      ASSERT_EQ((*rows)[i].track_id, (*expected)[i].id);
      ASSERT_EQ((*rows)[i].source_path, (*expected)[i].source.path.string());
    }
    ASSERT_TRUE(save(h, {track("kept", "/music/kept.wav", "Ready")}).ok);
  }
}

TEST(LibrarySession, RemovalAndClearTakeEffectAfterTheSavesSentBefore) {
  Harness h;
  std::vector<TrackItemDto> many;
  for (int i = 0; i < 3000; ++i) {
    many.push_back(track("t" + std::to_string(i), "/music/" + std::to_string(i) + ".wav", "Ready"));
  }
  const JsonValue many_arg = JsonValue::parse(tracks_arg(many));
  struct Case {
    const char* command;
    const char* args;
    std::size_t restored_count;
  };
  const Case cases[] = {
      {"remove_library_track", R"({"trackId":"t7"})", 2999},
      {"clear_library_session", "{}", 0},
  };
  for (const Case& c : cases) {
    // A long save on its way, then at once the change: the change is what stays.
    testing::ReplyBox saved, changed;
    invoke(*h.backend, "save_library_session", many_arg, h.context(), saved.responder());
    invoke(*h.backend, c.command, JsonValue::parse(c.args), h.context(), changed.responder());
    ASSERT_TRUE(saved.wait().ok) << c.command;
    ASSERT_TRUE(changed.wait().ok) << c.command;
    const auto ids = ids_of(restore(h));
    EXPECT_EQ(ids.size(), c.restored_count) << c.command;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "t7"), 0) << c.command;
  }
}

TEST(LibrarySession, RestoresTheSavedOrderAfterRemovalsAndClears) {
  Harness h;
  const auto a = wav_file(h.dir / "a.wav");
  ASSERT_TRUE(save(h, {track("c", a, "Ready"), track("a", a, "Ready"), track("b", a, "Ready")}).ok);
  EXPECT_EQ(h.call("remove_library_track", R"({"trackId":"a"})").body, "null");
  EXPECT_EQ(h.call("remove_library_track", R"({"trackId":"never saved"})").body, "null");
  EXPECT_EQ(ids_of(restore(h)), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(h.call("clear_library_session").body, "null");
  EXPECT_EQ(h.call("get_saved_library_session").body, "[]");
}

TEST(LibrarySession, AKeptCopyLeavesTheSessionAsItWasUntilTheNextSave) {
  Harness h;
  const auto a = wav_file(h.dir / "a.wav");
  ASSERT_TRUE(save(h, {track("a", a, "Ready"), track("b", a, "Ready")}).ok);
  EXPECT_EQ(h.call("keep_library_session_copy").body, "null");
  EXPECT_EQ(ids_of(restore(h)), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(save(h, {track("c", a, "Ready")}).ok);
  EXPECT_EQ(ids_of(restore(h)), std::vector<std::string>{"c"});
}

TEST(LibrarySession, ALargeSessionComesBackInOrderAndTheSameEachTime) {
  Harness h;
  std::vector<TrackItemDto> tracks;
  for (int i = 0; i < 40; ++i) {
    // Every fifth source is gone; the others are distinct files.
    const fs::path source = h.dir / ("s" + std::to_string(i) + ".wav");
    if (i % 5 != 4) wav_file(source, 0.01f * static_cast<float>(i + 1));
    tracks.push_back(track("t" + std::to_string(39 - i), source, "Ready"));
  }
  ASSERT_TRUE(save(h, tracks).ok);
  const JsonValue first = restore(h);
  ASSERT_EQ(first.size(), tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first[i]["id"], tracks[i].id);
    const fs::path source = tracks[i].source.path;
    if (i % 5 == 4) {
      EXPECT_EQ(first[i]["error"], "File not found on disk");
      EXPECT_EQ(first[i]["source"]["id"], tracks[i].id);
    } else {
      EXPECT_EQ(first[i]["source"]["fingerprint"], fingerprint_of(source));
      EXPECT_EQ(first[i]["source"]["path"], source.string());
    }
  }
  EXPECT_EQ(restore(h), first);
}

TEST(LibrarySession, RestoredListTextIsTheListWriterTextAtEveryLength) {
  // count of tracks | a track that cannot be written (index, or -1 for none)
  struct Case {
    std::size_t count;
    int unwritable;
  };
  for (const Case c :
       {Case{0, -1}, Case{1, -1}, Case{256, -1}, Case{257, -1}, Case{700, -1}, Case{700, 600}}) {
    SCOPED_TRACE(c.count);
    std::vector<TrackItemDto> tracks;
    for (std::size_t i = 0; i < c.count; ++i) {
      tracks.push_back(track("t" + std::to_string(i), "/m/" + std::to_string(i) + ".wav",
                             i % 2 ? "Ready" : "Failed"));
      tracks.back().source.duration_seconds = static_cast<double>(i) / 7.0;
    }
    if (c.unwritable >= 0)
      tracks[static_cast<std::size_t>(c.unwritable)].source.duration_seconds = kInfinity;
    const auto expected = audio_core::track_items_to_json(tracks);
    const auto written = restored_tracks_to_json(tracks);
    ASSERT_EQ(written.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(*written, *expected);
    } else {
      EXPECT_EQ(written.error(), expected.error());
    }
  }
}

TEST(LibrarySession, StageFollowsTheFinishedOutput) {
  struct Case {
    std::string stage;
    bool output_kept;
    std::string restored_stage;
    bool completed_output;
  };
  // stored stage, output file still there, restored stage, completedOutput present
  const std::vector<Case> cases{
      {"Completed", true, "Completed", true},
      {"Completed", false, "Ready", false},
      {"Failed", true, "Completed", true},
      {"CompletedWithWarnings", true, "Completed", true},
      {"CompletedWithWarnings", false, "CompletedWithWarnings", false},
      {"Queued", false, "Queued", false},
      {"Analyzing", false, "Analyzing", false},
      {"Processing", false, "Processing", false},
      {"Cancelled", false, "Cancelled", false},
  };
  Harness h;
  std::vector<TrackItemDto> tracks;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto source =
        wav_file(h.dir / ("s" + std::to_string(i) + ".wav"), 0.01f * static_cast<float>(i + 1));
    const auto output = wav_file(h.dir / "out" / ("s" + std::to_string(i) + ".wav"));
    record_output(h, source, output, fingerprint_of(source), 100);
    if (!cases[i].output_kept) fs::remove(output);
    auto item = with_output(track("t" + std::to_string(i), source, cases[i].stage), output);
    item.error = "kept error";
    tracks.push_back(std::move(item));
  }
  ASSERT_TRUE(save(h, tracks).ok);
  const auto restored = restore(h);
  ASSERT_EQ(restored.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& item = restored[i];
    SCOPED_TRACE(cases[i].stage);
    EXPECT_EQ(item["stage"], cases[i].restored_stage);
    EXPECT_EQ(item["completedOutput"].is_object(), cases[i].completed_output);
    EXPECT_EQ(item["error"], "kept error");
    EXPECT_TRUE(item["verification"].is_null());
    EXPECT_EQ(item["source"]["path"], tracks[i].source.path.string());
    EXPECT_EQ(item["source"]["id"].get<std::string>().substr(0, 5), "file_");
  }
  const auto& done = restored[0]["completedOutput"];
  EXPECT_EQ(done["passId"], "t0-output");
  EXPECT_EQ(done["path"], (h.dir / "out" / "s0.wav").string());
  EXPECT_EQ(done["fingerprint"], "out-s0.wav");
  EXPECT_EQ(done["mode"], "MatchTarget");
  // The page may play what was restored.
  EXPECT_TRUE(h.media->is_allowed(tracks[0].source.path.string()));
  EXPECT_TRUE(h.media->is_allowed(done["path"].get<std::string>()));
}

// Another file at a recorded output's path (one put there after the row was written, before a
// commit the program did not live to make) is no output: the track is not Completed by it. A
// row that holds the output's size is checked by the size; one written before its commit was
// seen, by the file's fingerprint.
TEST(LibrarySession, AFileAtTheOutputsPathIsBelievedOnlyWhenItIsTheOutputRecorded) {
  // name | the row holds the size | the file there is the output | restored as Completed
  const struct {
    const char* name;
    bool sized;
    bool the_output;
  } cases[] = {
      {"sized, the output", true, true},
      {"sized, another file", true, false},
      {"unsized, the output", false, true},
      {"unsized, another file", false, false},
  };
  Harness h;
  std::vector<TrackItemDto> tracks;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto source =
        wav_file(h.dir / ("s" + std::to_string(i) + ".wav"), 0.01f * static_cast<float>(i + 1));
    const auto output = wav_file(h.dir / "out" / ("s" + std::to_string(i) + ".wav"));
    cache::ConvertedOutput row = output_row(source, output, fingerprint_of(source), 100);
    row.output_fingerprint = fingerprint_of(output);
    if (c.sized) row.output_size_bytes = static_cast<std::int64_t>(fs::file_size(output));
    ASSERT_TRUE(h.app().cache.record_converted_output(row));
    if (!c.the_output) test_support::write_file(output, std::string(30, 'x'));
    tracks.push_back(track("t" + std::to_string(i), source, "Processing"));
  }
  ASSERT_TRUE(save(h, tracks).ok);
  const auto restored = restore(h);
  ASSERT_EQ(restored.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(restored[i]["stage"], cases[i].the_output ? "Completed" : "Processing");
    EXPECT_EQ(restored[i]["completedOutput"].is_object(), cases[i].the_output);
  }
}

// A track saved before its batch's answer came (the program ended meanwhile) names no output,
// in whatever stage it was saved: the record still knows the output made from its source as it
// reads now. A source that cannot be read now brings back only the output saved with it.
TEST(LibrarySession, TheRecordedOutputComesBackAlsoWhenTheSavedTrackNamesNone) {
  struct Case {
    const char* stage;
    bool output_saved;  // the page saved the output's path with the track
    bool source_kept;
    const char* restored_stage;
    bool completed_output;
  };
  // saved stage | output path saved | source still there | restored stage | output restored
  const std::vector<Case> cases{
      {"Processing", false, true, "Completed", true},
      {"Ready", false, true, "Completed", true},
      {"Queued", false, true, "Completed", true},
      {"Cancelled", false, true, "Completed", true},
      {"Processing", false, false, "Processing", false},
      {"Completed", true, false, "Completed", true},
  };
  Harness h;
  std::vector<TrackItemDto> tracks;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "r" + std::to_string(i) + ".wav";
    const auto source = wav_file(h.dir / name, 0.01f * static_cast<float>(i + 1));
    const auto output = wav_file(h.dir / "out" / name);
    ASSERT_TRUE(h.call_value("analyze_track", {{"path", source.string()}}).ok);
    record_output(h, source, output, fingerprint_of(source), 100, -8.0);
    auto item = track("t" + std::to_string(i), source, cases[i].stage);
    tracks.push_back(cases[i].output_saved ? with_output(std::move(item), output) : item);
  }
  ASSERT_TRUE(save(h, tracks).ok);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].source_kept) fs::remove(tracks[i].source.path);
  }
  const auto restored = restore(h);
  ASSERT_EQ(restored.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(restored[i]["stage"], cases[i].restored_stage);
    const auto& output = restored[i]["completedOutput"];
    ASSERT_EQ(output.is_object(), cases[i].completed_output);
    if (!cases[i].completed_output) continue;
    EXPECT_EQ(output["path"], (h.dir / "out" / tracks[i].source.file_name).string());
    EXPECT_EQ(output["targetLufs"], -8.0);
    EXPECT_EQ(output["passId"], "t" + std::to_string(i) + "-output");
  }
}

// A track saved while its batch rendered it (the program was killed before the answer came) is
// completed by the output its plan writes, once that is there; beside only an older output (other
// settings) it was cut short and stays "Processing" with that output.
TEST(LibrarySession, ATrackCutWhileRenderedIsCompletedOnlyByItsPlansOutput) {
  struct Case {
    const char* stage;
    bool written;  // the plan's output was committed before the end
    const char* restored_stage;
    double output_target;
  };
  // saved stage | the plan's output there | restored stage and the target of its output
  const std::vector<Case> cases{
      {"Processing", false, "Processing", -9.0},
      {"Processing", true, "Completed", -16.0},
      {"Ready", false, "Completed", -9.0},
  };
  Harness h;
  std::vector<TrackItemDto> tracks;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "c" + std::to_string(i) + ".wav";
    const auto source = wav_file(h.dir / name, 0.01f * static_cast<float>(i + 1));
    const auto older = wav_file(h.dir / "out" / name);
    const auto planned = h.dir / "outB" / name;
    if (cases[i].written) wav_file(planned);
    record_output(h, source, older, fingerprint_of(source), 100, -9.0);
    record_output(h, source, planned, fingerprint_of(source), 200, -16.0);
    audio_core::ProcessingPlan plan;
    plan.destination_path = planned.string();
    plan.target_lufs = -16.0;
    plan.true_peak_ceiling_dbtp = -1.0;
    plan.mode = audio_core::ProcessingMode::MatchTarget;
    auto item = with_output(track("t" + std::to_string(i), source, cases[i].stage), older);
    item.plan = plan;
    tracks.push_back(std::move(item));
  }
  ASSERT_TRUE(save(h, tracks).ok);
  const auto restored = restore(h);
  ASSERT_EQ(restored.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(restored[i]["stage"], cases[i].restored_stage);
    ASSERT_TRUE(restored[i]["completedOutput"].is_object());
    EXPECT_EQ(restored[i]["completedOutput"]["targetLufs"], cases[i].output_target);
  }
}

TEST(LibrarySession, ModeTextIsCaseSensitive) {
  Harness h;
  std::vector<TrackItemDto> tracks;
  const std::vector<std::string> modes{"PreserveDynamics", "preservedynamics", "MatchTarget", ""};
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const auto source =
        wav_file(h.dir / ("m" + std::to_string(i) + ".wav"), 0.02f * static_cast<float>(i + 1));
    const auto output = wav_file(h.dir / "out" / ("m" + std::to_string(i) + ".wav"));
    record_output(h, source, output, fingerprint_of(source), 100, -9.0, modes[i]);
    tracks.push_back(with_output(track("m" + std::to_string(i), source, "Completed"), output));
  }
  ASSERT_TRUE(save(h, tracks).ok);
  const auto restored = restore(h);
  ASSERT_EQ(restored.size(), 4u);
  EXPECT_EQ(restored[0]["completedOutput"]["mode"], "PreserveDynamics");
  for (std::size_t i = 1; i < 4; ++i)
    EXPECT_EQ(restored[i]["completedOutput"]["mode"], "MatchTarget");
}

// A processed track whose source was touched (same bytes, a new time: a copy to a new drive, a
// restored backup, a sync tool) keeps its analysis and its output; one whose content changed
// comes back with neither, as a track to import again.
TEST(LibrarySession, ATouchedSourceKeepsItsAnalysisAndAChangedOneLosesIt) {
  struct Case {
    const char* what;
    bool changed;  // else touched
    const char* stage;
  };
  // what happened to the source | the restored stage
  const std::vector<Case> cases{{"touched", false, "Completed"}, {"changed", true, "Ready"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    const auto source = wav_file(h.dir / "a.wav", 0.1f);
    const auto output = wav_file(h.dir / "out" / "a.wav");
    ASSERT_TRUE(h.call_value("analyze_track", {{"path", source.string()}}).ok);
    record_output(h, source, output, fingerprint_of(source), 100);
    ASSERT_TRUE(save(h, {with_output(track("t1", source, "Completed"), output)}).ok);
    if (c.changed) wav_file(source, 0.2f);
    fs::last_write_time(source, fs::last_write_time(source) + std::chrono::hours(1));
    const auto restored = restore(h);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0]["stage"], c.stage);
    EXPECT_EQ(restored[0]["completedOutput"].is_object(), !c.changed);
    EXPECT_EQ(restored[0]["analysis"].is_object(), !c.changed);
    EXPECT_EQ(restored[0]["source"]["cachedAnalysis"], restored[0]["analysis"]);
    EXPECT_TRUE(restored[0]["error"].is_null());
    EXPECT_TRUE(restored[0]["errorKind"].is_null());
    // The kept analysis is stored under the file's times now: the next lookup by them finds it.
    const auto keyed = h.app().cache.get_cached_analysis(
        analysis_key(source.string(), *media_io::read_file_state(source)));
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->has_value(), !c.changed);
  }
}

TEST(LibrarySession, MissingSourceIsRebuiltFromItsNewestCachedAnalysis) {
  Harness h;
  const auto gone = h.dir / "gone.wav";
  const auto bare = h.dir / "Bare.WAV";
  struct TotalTracks {
    const char* stored;
    JsonValue restored;
  };
  // total_tracks as cached, totalTracks as restored
  const std::vector<TotalTracks> totals{{"+12", 12},
                                        {"12", 12},
                                        {"12a", nullptr},
                                        {"4294967295", 4294967295u},
                                        {"4294967296", nullptr},
                                        {"+", nullptr},
                                        {"", nullptr},
                                        {"-1", nullptr}};
  for (const auto& total : totals) {
    auto older = analysis_row(gone);
    older.analyzed_at_utc = 1;
    older.codec = "older";
    ASSERT_TRUE(h.app().cache.put_cached_analysis(older));
    auto row = analysis_row(gone);
    row.total_tracks = total.stored;
    ASSERT_TRUE(h.app().cache.put_cached_analysis(row));
    ASSERT_TRUE(save(h, {track("t1", gone, "Completed"), track("t2", bare, "Ready")}).ok);
    const auto restored = restore(h);
    ASSERT_EQ(restored.size(), 2u);
    SCOPED_TRACE(total.stored);
    const auto& source = restored[0]["source"];
    EXPECT_EQ(restored[0]["error"], "File not found on disk");
    EXPECT_EQ(restored[0]["stage"], "Ready");
    EXPECT_EQ(source["id"], "t1");
    EXPECT_EQ(source["path"], gone.string());
    EXPECT_EQ(source["fileName"], "gone.wav");
    EXPECT_EQ(source["fingerprint"], std::string(64, 'c'));
    EXPECT_EQ(source["codec"], "pcm_s16le");
    EXPECT_EQ(source["fileSizeBytes"], 4096);
    EXPECT_EQ(source["modifiedTimestampUtc"], 1700000000);
    EXPECT_EQ(source["durationSeconds"], 12.5);
    EXPECT_EQ(source["metadataSummary"]["title"], "Cached Title");
    EXPECT_EQ(source["metadataSummary"]["key"], "8A");
    EXPECT_EQ(source["metadataSummary"]["bpm"], 124.0);
    EXPECT_EQ(source["metadataSummary"]["hasCoverArt"], true);
    EXPECT_EQ(source["metadataSummary"]["totalTracks"], total.restored);
    EXPECT_EQ(source["cachedAnalysis"]["integratedLufs"], -11.0);
    EXPECT_EQ(restored[0]["analysis"], source["cachedAnalysis"]);
    // Without any cached row: the extension as it is, zeros and empty texts.
    const auto& bare_source = restored[1]["source"];
    EXPECT_EQ(bare_source["id"], "t2");
    EXPECT_EQ(bare_source["container"], "WAV");
    EXPECT_EQ(bare_source["fingerprint"], "");
    EXPECT_EQ(bare_source["codec"], "");
    EXPECT_EQ(bare_source["durationSeconds"], 0.0);
    EXPECT_EQ(bare_source["sampleRate"], 0);
    EXPECT_TRUE(restored[1]["analysis"].is_null());
  }
}

// The reason a track was saved with, as it comes back: as saved with its kind while its source
// is there, but a word on the source that the disk no longer bears out goes; a source that is
// gone is "File not found on disk" whatever was saved, but for a name that is not UTF-8 (which
// names no file on disk).
TEST(LibrarySession, SavedReasonsComeBackWithTheirKindWhileTheirFactHolds) {
  Harness h;
  const auto present = wav_file(h.dir / "a.wav");
  const auto gone = h.dir / "caf\xEF\xBF\xBD.mp3";
  const std::string not_utf8 = "File name is not valid UTF-8: " + gone.string();
  struct Case {
    std::string error;
    std::optional<ErrorKind> kind;
    JsonValue error_back;  // with the source there
    JsonValue kind_back;
  };
  // error and kind saved | restored with the source there
  const std::vector<Case> cases{
      {"Destination file already exists: /out/a.wav", ErrorKind::DestinationExists,
       "Destination file already exists: /out/a.wav", "DestinationExists"},
      {"Processing cancelled by user", ErrorKind::CancelledByUser, "Processing cancelled by user",
       "CancelledByUser"},
      {"Analysis cancelled", ErrorKind::CancelledByClose, "Analysis cancelled", "CancelledByClose"},
      {"Audio decode error: x", ErrorKind::AnalysisFailed, "Audio decode error: x",
       "AnalysisFailed"},
      {"No loudness", ErrorKind::Silent, "No loudness", "Silent"},
      {"an older text", std::nullopt, "an older text", "Other"},
      {"File not found on disk", ErrorKind::SourceMissing, nullptr, nullptr},
      {"I/O error: The file cannot be read (Permission denied): " + present.string(),
       ErrorKind::SourceUnreadable, nullptr, nullptr},
      {not_utf8, ErrorKind::NameNotUtf8, not_utf8, "NameNotUtf8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto there = track("t1", present, "Failed");
    auto missing = track("t2", gone, "Failed");
    there.error = missing.error = c.error;
    there.error_kind = missing.error_kind = c.kind;
    ASSERT_TRUE(save(h, {there, missing}).ok);
    const auto restored = restore(h);
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0]["error"], c.error_back);
    EXPECT_EQ(restored[0]["errorKind"], c.kind_back);
    const bool refused_name = c.kind == ErrorKind::NameNotUtf8;
    EXPECT_EQ(restored[1]["error"], refused_name ? not_utf8 : "File not found on disk");
    EXPECT_EQ(restored[1]["errorKind"], refused_name ? "NameNotUtf8" : "SourceMissing");
    EXPECT_EQ(restored[0]["stage"], "Failed");  // the page decides what a stage becomes
  }
}

// Each move of a saved source between two starts, and what the restore then says of its track;
// the page saves what it was given before the next move, as it does.
TEST(LibrarySession, TheSourceReasonFollowsTheDisk) {
  Harness h;
  const auto folder = h.dir / "music";
  const auto source = wav_file(folder / "a.wav");
  const auto aside = h.dir / "aside";
  ASSERT_TRUE(h.call_value("analyze_track", {{"path", source.string()}}).ok);
  ASSERT_TRUE(save(h, {track("t1", source, "Ready")}).ok);
  struct DiskMove {
    const char* what;
    std::function<void()> move;
    JsonValue error;  // what the restore says then
    JsonValue kind;
  };
  const std::string folder_text = "I/O error: Is a folder, not a file: " + source.string();
  // the move | the restored reason and kind; the path's analysis comes back after each
  const std::vector<DiskMove> steps{
      {"moved away", [&] { fs::rename(source, aside); }, "File not found on disk", "SourceMissing"},
      {"put back", [&] { fs::rename(aside, source); }, nullptr, nullptr},
      {"its folder replaced by a file",
       [&] {
         fs::rename(folder, aside);
         test_support::write_file(folder, "a file");
       },
       "File not found on disk", "SourceMissing"},
      {"the folder back",
       [&] {
         fs::remove(folder);
         fs::rename(aside, folder);
       },
       nullptr, nullptr},
      {"a folder in its place",
       [&] {
         fs::rename(source, aside);
         fs::create_directory(source);
       },
       folder_text, "SourceUnreadable"},
      {"the file back",
       [&] {
         fs::remove(source);
         fs::rename(aside, source);
       },
       nullptr, nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.move();
    const auto restored = restore(h);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0]["error"], step.error);
    EXPECT_EQ(restored[0]["errorKind"], step.kind);
    EXPECT_TRUE(restored[0]["analysis"].is_object());
    EXPECT_EQ(restored[0]["stage"], "Ready");
    ASSERT_TRUE(h.call("save_library_session", R"({"tracks":)" + restored.dump() + "}").ok);
  }
}

// A processed track whose source cannot be read at a start (something that is no file stands
// at its path) comes back with the output saved with it while that file is there: the newest
// analysis of the path says what the output was made from, as for a source that is gone.
TEST(LibrarySession, AProcessedTrackWhoseSourceCannotBeReadKeepsTheOutputSavedWithIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> move;
    bool output_kept;
    const char* stage;  // restored
    const char* kind;
  };
  const auto a_folder = [](const fs::path& source) {
    fs::remove(source);
    fs::create_directory(source);
  };
  // what stands at the source's path | the output file kept | the restored stage and reason
  const std::vector<Case> cases{
      {"a folder", a_folder, true, "Completed", "SourceUnreadable"},
      {"a folder, the output deleted", a_folder, false, "Ready", "SourceUnreadable"},
      {"a pipe",
       [](const fs::path& source) {
         fs::remove(source);
         testing::make_fifo(source);
       },
       true, "Completed", "SourceUnreadable"},
      {"nothing", [](const fs::path& source) { fs::remove(source); }, true, "Completed",
       "SourceMissing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    const auto source = wav_file(h.dir / "a.wav");
    const auto output = wav_file(h.dir / "out" / "a.wav", 0.3f);
    ASSERT_TRUE(h.call_value("analyze_track", {{"path", source.string()}}).ok);
    record_output(h, source, output, fingerprint_of(source), 100);
    ASSERT_TRUE(save(h, {with_output(track("t1", source, "Completed"), output)}).ok);
    const std::string made_from = fingerprint_of(source);
    c.move(source);
    if (!c.output_kept) fs::remove(output);
    const auto restored = testing::without_opening(source, [&] { return restore(h); });
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0]["stage"], c.stage);
    EXPECT_EQ(restored[0]["errorKind"], c.kind);
    EXPECT_TRUE(restored[0]["analysis"].is_object());
    EXPECT_EQ(restored[0]["source"]["fingerprint"], made_from);
    const auto& done = restored[0]["completedOutput"];
    ASSERT_EQ(done.is_object(), c.output_kept);
    if (c.output_kept) {
      EXPECT_EQ(done["path"], output.string());
    }
  }
}

// Stores a fingerprint and a probe of `path` as made on `device`.
void store_rows_of(Harness& h, const std::string& path, std::uint64_t device) {
  cache::FileFingerprintRow fingerprint;
  fingerprint.path = path;
  fingerprint.device = device;
  fingerprint.fingerprint = std::string(64, 'a');
  cache::FileProbeRow probe;
  probe.path = path;
  probe.device = device;
  probe.source_json = "{}";
  ASSERT_TRUE(h.app().cache.put_file_fingerprints({fingerprint}));
  ASSERT_TRUE(h.app().cache.put_file_probes({probe}));
}

bool has_stored_rows(Harness& h, const std::string& path) {
  return h.app().cache.get_file_fingerprint(path).value().has_value() ||
         h.app().cache.get_file_probe(path).value().has_value();
}

std::uint64_t device_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return static_cast<std::uint64_t>(info.st_dev);
}

TEST(LibrarySession, TheStoredRowsOfFilesThatAreGoneAreRemovedAfterTheRestoreReplied) {
  Harness h;
  const auto kept = wav_file(h.dir / "kept.wav");
  const auto unlisted = wav_file(h.dir / "not in the session.wav");
  const std::uint64_t device = device_of(kept);
  fs::create_symlink("nowhere.wav", h.dir / "dangling.wav");
  // path | device the rows say the file was on | whether its rows stay
  const struct {
    std::string path;
    std::uint64_t device;
    bool stays;
  } cases[] = {
      {kept, device, true},
      {unlisted, device, true},
      {h.dir / "gone.wav", device, false},
      {h.dir / "gone folder" / "a.wav", device, false},
      {kept / "a.wav", device, false},  // through a file, not a folder
      {h.dir / "dangling.wav", device, false},
      // A file of another disk, not plugged in now: its mount point is an empty folder here.
      {h.dir / "stick" / "a.wav", device + 1, true},
      {(h.dir / "sub" / ".." / "gone.wav").string(), device, true},  // ".." depends on links
      {"relative/gone.wav", device, true},
  };
  for (const auto& c : cases) store_rows_of(h, c.path, c.device);
  ASSERT_TRUE(save(h, {track("t1", kept, "Ready"), track("t2", h.dir / "gone.wav", "Ready")}).ok);
  ASSERT_EQ(restore(h).size(), 2u);
  // In the background once the reply is out: the removals come in one batch.
  EXPECT_TRUE(test_support::eventually([&] { return !has_stored_rows(h, h.dir / "gone.wav"); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(has_stored_rows(h, c.path), c.stays);
  }
}

// Saves a local track and a completed one whose source and output lie on a share that does not
// answer, then restores them, within the shared bound: the local one as it is, the other not
// found and without its output.
void restore_beside_a_share_that_does_not_answer(Harness& h, const fs::path& local,
                                                 const fs::path& on_share, const fs::path& output) {
  ASSERT_TRUE(save(h, {track("t1", local, "Ready"),
                       with_output(track("t2", on_share, "Completed"), output)})
                  .ok);
  const auto restored = restore(h);
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0]["source"]["fingerprint"], fingerprint_of(local));
  EXPECT_TRUE(restored[0]["error"].is_null());
  EXPECT_EQ(restored[1]["error"],
            "I/O error: " + std::string(kShareSilentText) + on_share.string());
  EXPECT_EQ(restored[1]["errorKind"], "SourceUnreadable");
  EXPECT_EQ(restored[1]["stage"], "Ready");
  EXPECT_TRUE(restored[1]["completedOutput"].is_null());
}

// A share whose server has gone (a network folder, here a file system in user space that never
// answers) holds a track of the session, that track's output and rows an earlier run stored.
TEST(LibrarySession, ARestoreRepliesWhileFilesLieOnAMountThatDoesNotAnswer) {
  Harness h;
  const auto local = wav_file(h.dir / "local.wav");
  const auto gone = wav_file(h.dir / "gone.wav");
  const std::uint64_t device = device_of(local);
  fs::remove(gone);
  testing::BlockingMount share(h.dir / "share");  // ended before the back end
  if (!share.mounted()) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  const fs::path on_share = share.point() / "set" / "track.wav";
  store_rows_of(h, on_share.string(), 77);
  store_rows_of(h, gone.string(), device);
  restore_beside_a_share_that_does_not_answer(h, local, on_share, share.point() / "out.wav");
  // The upkeep behind it passes the share by and still ends its run.
  EXPECT_TRUE(test_support::eventually([&] { return !has_stored_rows(h, gone.string()); }));
  auto pruned = std::async(std::launch::async,
                           [&] { return prune_stored_rows_of_gone_files(h.app().cache); });
  ASSERT_EQ(pruned.wait_for(test_support::kWaitBound), std::future_status::ready);
  EXPECT_EQ(pruned.get().removed, 0u);
  EXPECT_TRUE(has_stored_rows(h, on_share.string()));
}

// The same share reached by a path of another form: through a link of the library's folder
// (a music folder gathering NAS folders), by "..", or from the working folder.
TEST(LibrarySession, ARestoreRepliesHoweverAPathReachesAMountThatDoesNotAnswer) {
  Harness h;
  const auto local = wav_file(h.dir / "music" / "local.wav");
  testing::BlockingMount share(h.dir / "share");  // ended before the back end
  if (!share.mounted()) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  fs::create_directory_symlink(share.point(), h.dir / "music" / "nas");
  // how the path reaches the share | the stored path of the track on it
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"a link", (h.dir / "music/nas/set/track.wav").string()},
      {"..", (h.dir / "music/../share/set/track.wav").string()},
      {"the working folder", testing::from_working_folder(share.point() / "set/track.wav")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore_beside_a_share_that_does_not_answer(h, local, c.path, h.dir / "music/nas/o.wav");
  }
}

// A track processed into a local folder and saved, then processed again into a folder on a
// share and the program ended before its next save: the share's output row is newer than the
// saved track. With the share's server gone the library comes back within the shares' bound;
// the newest output cannot be looked at, so the track comes back with its local one.
TEST(LibrarySession, ARestoreRepliesWhenATracksNewestOutputLiesOnAMountThatDoesNotAnswer) {
  Harness h;
  const auto source = wav_file(h.dir / "local.wav");
  const auto local_output = wav_file(h.dir / "out" / "local.wav", 0.2f);
  testing::BlockingMount share(h.dir / "share");  // ended before the back end
  if (!share.mounted()) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  record_output(h, source, local_output, fingerprint_of(source), 100);
  ASSERT_TRUE(save(h, {with_output(track("t1", source, "Completed"), local_output)}).ok);
  record_output(h, source, share.point() / "out" / "local.wav", fingerprint_of(source), 200);
  const auto restored = restore(h);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]["source"]["fingerprint"], fingerprint_of(source));
  EXPECT_TRUE(restored[0]["error"].is_null());
  EXPECT_EQ(restored[0]["completedOutput"]["path"], local_output.string());
  EXPECT_EQ(restored[0]["stage"], "Completed");
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Reloads while a share hangs wait for the look already under way rather than start their own.
TEST(LibrarySession, ReloadsWhileAShareHangsStartNoThreads) {
  Harness h;
  const auto local = wav_file(h.dir / "local.wav");
  testing::BlockingMount share(h.dir / "share");  // ended before the back end
  if (!share.mounted()) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  ASSERT_TRUE(
      save(h, {track("t1", local, "Ready"), track("t2", share.point() / "a.wav", "Ready")}).ok);
  // The threads of the process but the back end's pool, which grows and shrinks with its jobs.
  const auto threads = [&] { return thread_count() - h.backend->runtime.thread_count(); };
  ASSERT_EQ(restore(h).size(), 2u);  // the share's look starts, and hangs
  ASSERT_TRUE(wait_for_pending_jobs(*h.backend, test_support::kWaitBound));
  const std::size_t after_first = threads();
  for (int reload = 0; reload < 10; ++reload) {
    const auto restored = restore(h);
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[1]["errorKind"], "SourceUnreadable");
  }
  EXPECT_TRUE(test_support::eventually([&] { return threads() <= after_first; }))
      << threads() << " threads, " << after_first << " after the first restore";
}

TEST(LibrarySession, AnUpkeepRunEndsAtItsBudgetOrWhenStopped) {
  Harness h;
  for (int i = 0; i < 10; ++i) store_rows_of(h, "/m/" + std::to_string(i) + ".wav", 1);
  const auto start = std::chrono::steady_clock::time_point{};
  // name | budget | a look takes | stop after this many looks (0: never) | looked
  const struct {
    const char* name;
    std::chrono::milliseconds budget;
    std::chrono::milliseconds look_takes;
    std::size_t stop_after;
    std::size_t looked;
  } cases[] = {
      {"every file within the budget", std::chrono::milliseconds(1000),
       std::chrono::milliseconds(10), 0, 10},
      {"the budget spent on the fourth look", std::chrono::milliseconds(1000),
       std::chrono::milliseconds(300), 0, 4},
      {"stopped after two", std::chrono::milliseconds(1000), std::chrono::milliseconds(10), 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto now = start;
    std::size_t looked = 0;
    PruneOptions options;
    options.budget = c.budget;
    options.now = [&now] { return now; };
    options.stop = [&] { return c.stop_after != 0 && looked >= c.stop_after; };
    options.look = [&](const cache::StoredFile&) {
      ++looked;
      now += c.look_takes;
      return StoredFileLook::Gone;
    };
    const auto outcome = prune_stored_rows_of_gone_files(h.app().cache, options);
    EXPECT_EQ(outcome.looked, c.looked);
    EXPECT_EQ(outcome.removed, c.looked);
    for (int i = 0; i < 10; ++i) store_rows_of(h, "/m/" + std::to_string(i) + ".wav", 1);
  }
}

TEST(LibrarySession, PresentSourceTakesOnlyAMatchingCachedAnalysis) {
  Harness h;
  const auto source = wav_file(h.dir / "a.wav");
  ASSERT_TRUE(h.app().cache.put_cached_analysis(analysis_row(source)));  // other size and time
  ASSERT_TRUE(save(h, {track("t1", source, "Ready")}).ok);
  const auto restored = restore(h);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_TRUE(restored[0]["analysis"].is_null());
  EXPECT_TRUE(restored[0]["source"]["cachedAnalysis"].is_null());
  EXPECT_EQ(restored[0]["source"]["fingerprint"], fingerprint_of(source));
}

TEST(LibrarySession, StoredRowsRestorePlanAndRevisionOrDropABadPlan) {
  Harness h;
  const auto source = wav_file(h.dir / "a.wav");
  audio_core::ProcessingPlan plan;
  plan.source_file_id = "file_1";
  plan.destination_path = "/out/a.wav";
  plan.target_lufs = -9.0;
  std::string plan_text;
  ASSERT_TRUE(audio_core::serialize_processing_plan(plan_text, plan));
  struct Case {
    std::optional<std::string> plan_json;
    std::int32_t revision;
    bool plan_restored;
    JsonValue restored_revision;
  };
  // stored plan text, stored revision, plan restored, restored planRevision
  const std::vector<Case> cases{
      {plan_text, 3, true, 3},
      {plan_text + " \t\r\n", 0, true, nullptr},
      {plan_text + " x", -2, false, nullptr},
      {"not json", 1, false, 1},
      {std::nullopt, 0, false, nullptr},
      // A hand-edited number too large for a double would make the reply unwritable.
      {R"({"sourceFileId":"f","targetLufs":1e999,"truePeakCeilingDbtp":-1,"mode":"MatchTarget",)"
       R"("requestedGainDb":0,"gainAchievableWithoutLimitingDb":0,"appliedGainDb":0,)"
       R"("shortfallDb":0,"selectedPath":"PcmRewrite","reEncodingRequired":false,)"
       R"("destinationPath":"/o","predictedOutputTruePeakDbtp":0,"warnings":[]})",
       2, false, 2},
  };
  std::vector<cache::SessionTrackRow> rows;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cache::SessionTrackRow row;
    row.track_id = "t" + std::to_string(i);
    row.source_path = source.string();
    row.stage = "Ready";
    row.selected = i % 2 == 0;
    row.sort_order = static_cast<std::int32_t>(i);
    row.plan_json = cases[i].plan_json;
    row.plan_revision = cases[i].revision;
    rows.push_back(row);
  }
  ASSERT_TRUE(h.app().cache.save_session_tracks(rows));
  const auto restored = restore(h);
  ASSERT_EQ(restored.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(restored[i]["plan"].is_object(), cases[i].plan_restored);
    EXPECT_EQ(restored[i]["planRevision"], cases[i].restored_revision);
    EXPECT_EQ(restored[i]["selected"], i % 2 == 0);
    EXPECT_EQ(restored[i]["stage"], "Ready");
  }
  EXPECT_EQ(restored[0]["plan"]["destinationPath"], "/out/a.wav");
}

TEST(LibrarySession, SavedRowHoldsOnlyTheThinFields) {
  auto item = track("t1", "/music/a.wav", "Completed");
  audio_core::ProcessingPlan plan;
  plan.destination_path = "/out/a.wav";
  item.plan = plan;
  item.plan_revision = 4;
  item.error = "e";
  item = with_output(item, "/out/a.wav");
  std::vector<TrackItemDto> tracks{item, track("t2", "/music/b.wav", "Ready")};
  const auto rows = collect_session_rows(std::move(tracks), 77);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].track_id, "t1");
  EXPECT_EQ(rows[0].source_path, "/music/a.wav");
  EXPECT_EQ(rows[0].sort_order, 0);
  EXPECT_EQ(rows[1].sort_order, 1);
  EXPECT_EQ(rows[0].plan_revision, 4);
  EXPECT_EQ(rows[1].plan_revision, 0);
  EXPECT_EQ(rows[0].completed_output_path, "/out/a.wav");
  EXPECT_FALSE(rows[1].completed_output_path);
  EXPECT_EQ(audio_core::parse_plan_json(*rows[0].plan_json).value(), plan);
  EXPECT_EQ(rows[0].updated_at_utc, 77);
  EXPECT_EQ(rows[1].updated_at_utc, 77);
}

// Processed, saved, processed again without a save, that newer output deleted (or a row
// written for an output whose commit never came): the newest record names a file that is gone,
// so the newest output that is there comes back; with none there, nothing does.
TEST(LibrarySessionFaults, NewestOutputGoneGivesWayToTheNewestOneThere) {
  Harness h;
  const auto source = wav_file(h.dir / "a.wav");
  const auto first = wav_file(h.dir / "out" / "a.wav");
  const auto second = wav_file(h.dir / "out2" / "a.wav");
  const auto third = h.dir / "out3" / "a.wav";  // never written
  record_output(h, source, first, fingerprint_of(source), 100, -9.0);
  record_output(h, source, second, fingerprint_of(source), 200, -10.0);
  record_output(h, source, third, fingerprint_of(source), 300, -11.0);
  fs::remove(second);
  ASSERT_TRUE(save(h, {with_output(track("t1", source, "Completed"), second)}).ok);
  auto restored = restore(h);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]["stage"], "Completed");
  EXPECT_EQ(restored[0]["completedOutput"]["path"], first.string());
  EXPECT_EQ(restored[0]["completedOutput"]["targetLufs"], -9.0);
  EXPECT_FALSE(h.media->is_allowed(second.string()));
  EXPECT_FALSE(h.media->is_allowed(third.string()));

  fs::remove(first);
  fs::create_directories(third);  // a folder where the output was to be is no output
  restored = restore(h);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]["stage"], "Ready");
  EXPECT_TRUE(restored[0]["completedOutput"].is_null());
}

// A damaged or hand-edited database: one track's rows cannot be sent; the others restore.
// (SQLite stores a NaN as NULL, which the NOT NULL columns refuse; infinities are kept.)
TEST(LibrarySessionFaults, OneDamagedRowOnlyCostsItsOwnTrack) {
  Harness h;
  std::vector<TrackItemDto> tracks;
  // target, ceiling
  const std::vector<std::pair<double, double>> numbers{
      {-9.0, -1.0}, {kInfinity, -1.0}, {-kInfinity, -1.0}, {-9.0, kInfinity}};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto source =
        wav_file(h.dir / ("s" + std::to_string(i) + ".wav"), 0.03f * static_cast<float>(i + 1));
    const auto output = wav_file(h.dir / "out" / ("s" + std::to_string(i) + ".wav"));
    record_output(h, source, output, fingerprint_of(source), 100, numbers[i].first, "MatchTarget",
                  numbers[i].second);
    tracks.push_back(with_output(track("t" + std::to_string(i), source, "Completed"), output));
  }
  for (const double duration : {kInfinity, -kInfinity}) {
    const auto gone = h.dir / (duration > 0 ? "gone_inf.wav" : "gone_minus_inf.wav");
    auto row = analysis_row(gone);
    row.duration_seconds = duration;
    ASSERT_TRUE(h.app().cache.put_cached_analysis(row));
    tracks.push_back(track(gone.filename().string(), gone, "Ready"));
  }
  ASSERT_TRUE(save(h, tracks).ok);
  const auto restored = restore(h);
  ASSERT_EQ(restored.size(), tracks.size());
  EXPECT_EQ(restored[0]["stage"], "Completed");
  EXPECT_EQ(restored[0]["completedOutput"]["targetLufs"], -9.0);
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    EXPECT_EQ(restored[i]["stage"], "Ready") << i;
    EXPECT_TRUE(restored[i]["completedOutput"].is_null()) << i;
  }
  for (std::size_t i = numbers.size(); i < tracks.size(); ++i) {
    EXPECT_EQ(restored[i]["error"], "File not found on disk");
    EXPECT_TRUE(restored[i]["analysis"].is_null());
    EXPECT_EQ(restored[i]["source"]["durationSeconds"], 0.0);
  }
}

TEST(LibrarySessionFaults, FifoSourceIsRebuiltWithoutOpeningIt) {
  Harness h;
  const auto fifo = testing::make_fifo(h.dir / "pipe.wav");
  auto item = track("t1", fifo, "Ready");
  item.error = "earlier error";
  ASSERT_TRUE(save(h, {item}).ok);
  const auto restored = testing::without_opening(fifo, [&] { return restore(h); });
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]["source"]["id"], "t1");
  EXPECT_EQ(restored[0]["source"]["fingerprint"], "");
  // Something is there, so not missing, but nothing that can be read.
  EXPECT_EQ(restored[0]["error"], "I/O error: Not a regular file: " + fifo.string());
  EXPECT_EQ(restored[0]["errorKind"], "SourceUnreadable");
}

}  // namespace
}  // namespace corvantis::desktop
