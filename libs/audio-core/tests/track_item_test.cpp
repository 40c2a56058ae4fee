/*
 * Checks how track items are written to JSON and read back, both as objects and as fixed-order
 * arrays, including whole lists of tracks. Small builders make a minimal track and a full one;
 * `written` serializes them, and the readers must give back an equal value. The reader failure
 * tests fix each error message word for word. The messages report missing fields, wrong types, u32
 * range, case-sensitive variant names and array lengths. The last tests show that the writer
 * refuses a track it could not read back, leaves its output string untouched when it does, and
 * fails a whole list when one track is bad.
 */
#include <limits>

#include <gtest/gtest.h>

#include "corvantis/audio_core/track_item.hpp"

namespace corvantis::audio_core {
namespace {

JsonValue parse(const std::string& text) {
  return JsonValue::parse(text);
}

// The path and file name hold a valid two-byte UTF-8 sequence, so the write succeeds and the bytes
// must round-trip unchanged.
SourceFile sample_source() {
  SourceFile s;
  s.fingerprint = std::string(64, 'a');
  s.id = source_file_id(s.fingerprint);
  s.path = "/music/caf\xc3\xa9.flac";
  s.file_name = "caf\xc3\xa9.flac";
  s.file_size_bytes = 1234;
  s.modified_timestamp_utc = 1700000000;
  s.container = "flac";
  s.codec = "flac";
  s.duration_seconds = 200.5;
  s.sample_rate = 44100;
  s.channels = 2;
  s.bit_depth = 16;
  return s;
}

// Only the four fields a reader requires are set: id, source, stage and selected. The optional
// parts stay empty and are written as null.
TrackItemDto minimal_track() {
  TrackItemDto t;
  t.id = "t1";
  t.source = sample_source();
  t.stage = "Ready";
  t.selected = true;
  return t;
}

// Every optional part is filled. The error text has embedded quotes to test escaping, and
// planRevision is 0 to show that zero stays present rather than becoming absent.
TrackItemDto full_track() {
  TrackItemDto t = minimal_track();
  AnalysisResult a;
  a.schema_version = "1.0.0";
  a.algorithm_id = "itu-r-bs1770-4-dj-v1";
  a.source_fingerprint = t.source.fingerprint;
  a.analyzed_timestamp_utc = 1700000100;
  a.integrated_lufs = -9.5;
  a.representative_dj_lufs = -8.25;
  a.analyzer_version = "corvantis-analyzer 1.4.1";
  t.analysis = a;
  ProcessingPlan p;
  p.source_file_id = t.source.id;
  p.target_lufs = -14.0;
  p.true_peak_ceiling_dbtp = -1.0;
  p.mode = ProcessingMode::MatchTarget;
  p.requested_gain_db = -5.75;
  p.applied_gain_db = -5.75;
  p.destination_path = "/out/caf\xc3\xa9.flac";
  t.plan = p;
  t.plan_revision = 0;
  OutputVerification v;
  v.source_fingerprint = t.source.fingerprint;
  v.output_fingerprint = std::string(64, 'b');
  v.actual_processing_method = "LosslessReencode";
  v.verification_status = VerificationStatus::Passed;
  v.engine_version = std::string(kEngineVersion);
  t.verification = v;
  t.stage = "Completed";
  t.error = "an \"old\" error";
  t.error_kind = ErrorKind::ProcessingFailed;
  t.selected = false;
  // The completed output is built positionally as passId, path, fingerprint, sourceFingerprint,
  // targetLufs, ceilingDbtp and mode, which is also the order its array form must use.
  t.completed_output = CompletedOutputDto{
      "t1-output", "/out/caf\xc3\xa9.flac",    v.output_fingerprint, t.source.fingerprint, -14.0,
      -1.0,        ProcessingMode::MatchTarget};
  return t;
}

// A failed write is reported through the test's expectation, and whatever text was produced is
// returned.
std::string written(const TrackItemDto& track) {
  std::string out;
  auto ok = serialize_track_item(out, track);
  EXPECT_TRUE(ok) << ok.error().message;
  return out;
}

// The array form of a written track, nested records in their array forms too.
JsonValue as_arrays(const JsonValue& value, const std::vector<std::string>& keys) {
  JsonValue array = JsonValue::array();
  // The order of `keys` sets each element's position, so it must match the field order the array
  // reader expects.
  for (const auto& key : keys) array.push_back(value.at(key));
  return array;
}

TEST(TrackItemJson, MinimalTrackWritesAllElevenKeys) {
  const auto text = written(minimal_track());
  std::string source;
  ASSERT_TRUE(serialize_source_file(source, sample_source()));
  // All eleven keys are written in a fixed order, and the empty optionals are written as null
  // rather than left out.
  EXPECT_EQ(text, "{\"id\":\"t1\",\"source\":" + source +
                      ",\"analysis\":null,\"plan\":null,\"planRevision\":null,"
                      "\"verification\":null,\"stage\":\"Ready\",\"error\":null,"
                      "\"errorKind\":null,\"selected\":true,\"completedOutput\":null}");
  // The reader takes keys in any order, and it treats omitted optional keys as absent, so the
  // result equals the minimal track.
  auto back = track_item_from_value(
      parse(R"({"id":"t1","stage":"Ready","selected":true,"source":)" + source + "}"));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, minimal_track());
}

TEST(TrackItemJson, FullTrackRoundTripsThroughBothForms) {
  const auto track = full_track();
  const auto text = written(track);
  // Doubles keep a decimal point when written, so -14 appears as -14.0. The completed output is
  // the last key, which is why the closing brace of the track follows it.
  EXPECT_NE(text.find(",\"completedOutput\":{\"passId\":\"t1-output\",\"path\":\"/out/"
                      "caf\xc3\xa9.flac\",\"fingerprint\":\"" +
                      std::string(64, 'b') + "\",\"sourceFingerprint\":\"" + std::string(64, 'a') +
                      "\",\"targetLufs\":-14.0,\"ceilingDbtp\":-1.0,\"mode\":\"MatchTarget\"}}"),
            std::string::npos)
      << text;
  JsonValue object = parse(text);
  // An unknown key is ignored by the reader rather than refused.
  object["uiOnly"] = parse(R"({"expanded":[true]})");  // keys of the front end's own
  auto from_object = track_item_from_value(object);
  ASSERT_TRUE(from_object) << from_object.error().message;
  EXPECT_EQ(*from_object, track);

  EXPECT_NE(text.find(R"("error":"an \"old\" error","errorKind":"ProcessingFailed","selected")"),
            std::string::npos)
      << text;
  JsonValue array =
      as_arrays(object, {"id", "source", "analysis", "plan", "planRevision", "verification",
                         "stage", "error", "errorKind", "selected", "completedOutput"});
  // Only the completed output is nested as an array here. The source, analysis, plan and
  // verification stay objects, so the array reader must accept mixed forms.
  array[10] = as_arrays(array[10], {"passId", "path", "fingerprint", "sourceFingerprint",
                                    "targetLufs", "ceilingDbtp", "mode"});
  auto from_array = track_item_from_array(array);
  ASSERT_TRUE(from_array) << from_array.error().message;
  EXPECT_EQ(*from_array, track);

  // A whole list, as the saved session answers and the session save reads it.
  auto list_text = track_items_to_json({track, minimal_track()});
  ASSERT_TRUE(list_text);
  // A list written by track_items_to_json reads back in the same order.
  auto list = track_items_from_array(parse(*list_text));
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(*list, (std::vector<TrackItemDto>{track, minimal_track()}));
  EXPECT_EQ(*track_items_to_json({}), "[]");
}

TEST(TrackItemJson, ReaderFailures) {
  const JsonValue good = parse(written(full_track()));
  const struct {
    const char* key;
    const char* value;  // nullptr removes the key
    const char* error;  // nullptr when the read succeeds
  } cases[] = {
      {"selected", nullptr, "missing field `selected`"},
      {"planRevision", "0", nullptr},
      {"planRevision", "4294967295", nullptr},
      {"planRevision", "-1", "invalid value: integer `-1`, expected u32"},
      {"planRevision", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"planRevision", "2.0", "invalid type: floating point `2.0`, expected u32"},
      {"stage", "\"SomethingNew\"", nullptr},
      {"stage", "null", "invalid type: null, expected a string"},
      {"selected", "null", "invalid type: null, expected a boolean"},
      {"error", "5", "invalid type: integer `5`, expected a string"},
      {"errorKind", nullptr, nullptr},
      {"errorKind", "null", nullptr},
      {"errorKind", "\"SourceMissing\"", nullptr},
      {"errorKind", "\"Silent\"", nullptr},
      {"errorKind", "\"sourceMissing\"",
       "unknown variant `sourceMissing`, expected one of `SourceMissing`, `SourceUnreadable`, "
       "`NameNotUtf8`, `DestinationExists`, `CancelledByUser`, `CancelledByClose`, "
       "`AnalysisFailed`, `ProcessingFailed`, `Silent`, `Other`"},
      {"errorKind", "3", "invalid type: integer `3`, expected string or map"},
      {"source", "null", "invalid type: null, expected struct SourceFile"},
      {"analysis", "5", "invalid type: integer `5`, expected struct AnalysisResult"},
      {"plan", "\"p\"", "invalid type: string \"p\", expected struct ProcessingPlan"},
      {"verification", "true", "invalid type: boolean `true`, expected struct OutputVerification"},
      {"completedOutput", "1.5",
       "invalid type: floating point `1.5`, expected struct CompletedOutputDto"},
      {"analysis", "null", nullptr},
      {"completedOutput", "null", nullptr},
  };
  for (const auto& c : cases) {
    JsonValue value = good;
    // A null value means the key is removed, which tests omission rather than an explicit null.
    if (c.value == nullptr) {
      value.erase(c.key);
    } else {
      value[c.key] = parse(c.value);
    }
    auto read = track_item_from_value(value);
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.key << "=" << c.value << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.key;
      EXPECT_EQ(read.error().message, c.error);
    }
  }
  // With both id and stage missing, only one error is reported, and it names id.
  JsonValue no_id_no_stage = good;
  no_id_no_stage.erase("id");
  no_id_no_stage.erase("stage");
  EXPECT_EQ(track_item_from_value(no_id_no_stage).error().message, "missing field `id`");
  auto zero = good;
  zero["planRevision"] = parse("0");
  // Zero must read back as a present 0 and not as an absent revision.
  auto read_zero = track_item_from_value(zero);
  ASSERT_TRUE(read_zero) << read_zero.error().message;
  EXPECT_EQ(read_zero->plan_revision, std::optional<std::uint32_t>(0));

  // A bad completed output fails its whole track.
  const struct {
    const char* key;
    const char* value;
    const char* error;
  } outputs[] = {
      {"targetLufs", "null", "invalid type: null, expected f64"},
      {"targetLufs", "-14", nullptr},
      {"mode", "\"matchtarget\"",
       "unknown variant `matchtarget`, expected `PreserveDynamics` or `MatchTarget`"},
      {"mode", "{\"PreserveDynamics\":null}", nullptr},
      {"path", "[]", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : outputs) {
    JsonValue value = good;
    // Each case spoils one field of the nested completed output, and any failure fails the whole
    // track.
    value["completedOutput"][c.key] = parse(c.value);
    auto read = track_item_from_value(value);
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.key << "=" << c.value << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.key;
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

TEST(TrackItemJson, ArrayFormsNeedEveryElement) {
  const JsonValue good = parse(written(full_track()));
  JsonValue array =
      as_arrays(good, {"id", "source", "analysis", "plan", "planRevision", "verification", "stage",
                       "error", "errorKind", "selected", "completedOutput"});
  JsonValue ten = array;
  ten.erase(10);
  // The array form must have exactly 11 elements. A short array names the expected count, and a
  // long one reports that fewer elements were expected.
  EXPECT_EQ(track_item_from_array(ten).error().message,
            "invalid length 10, expected struct TrackItemDto with 11 elements");
  JsonValue twelve = array;
  twelve.push_back(nullptr);
  EXPECT_EQ(track_item_from_array(twelve).error().message,
            "invalid length 12, expected fewer elements in array");
  JsonValue output = as_arrays(
      good["completedOutput"],
      {"passId", "path", "fingerprint", "sourceFingerprint", "targetLufs", "ceilingDbtp"});
  // The completed output's array form works the same way, with exactly 7 elements.
  EXPECT_EQ(completed_output_from_array(output).error().message,
            "invalid length 6, expected struct CompletedOutputDto with 7 elements");
  output.push_back("MatchTarget");
  output.push_back(nullptr);
  EXPECT_EQ(completed_output_from_array(output).error().message,
            "invalid length 8, expected fewer elements in array");
}

TEST(TrackItemJson, TrackListIsAllOrNothing) {
  const JsonValue good = parse(written(minimal_track()));
  const struct {
    JsonValue tracks;
    const char* error;
  } cases[] = {
      {JsonValue::array(), nullptr},
      {JsonValue::object({{"0", good}}), "invalid type: map, expected a sequence"},
      {JsonValue::array({good, "t2"}), "invalid type: string \"t2\", expected struct TrackItemDto"},
      {JsonValue::array({good, JsonValue::object({{"id", "t2"}})}), "missing field `source`"},
  };
  for (const auto& c : cases) {
    auto list = track_items_from_array(c.tracks);
    if (c.error == nullptr) {
      ASSERT_TRUE(list);
      EXPECT_TRUE(list->empty());
    } else {
      ASSERT_FALSE(list) << c.tracks.dump();
      EXPECT_EQ(list.error().message, c.error);
    }
  }
}

// A number the readers need and cannot take as null is refused when written, so that
// every track list this writer produces reads back.
TEST(TrackItemJson, RequiredNumbersThatAreNotFiniteAreRefused) {
  // The three required fields are completed_output's targetLufs and ceilingDbtp, source's
  // durationSeconds and plan's appliedGainDb. Each is spoiled in turn with NaN or an infinity.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    void (*spoil)(TrackItemDto&, double);
    double value;
    const char* error;
  } cases[] = {
      {[](TrackItemDto& t, double v) { t.completed_output->target_lufs = v; }, nan,
       "`targetLufs` of CompletedOutputDto is not a finite number (nan); it cannot be written"},
      {[](TrackItemDto& t, double v) { t.completed_output->ceiling_dbtp = v; }, -inf,
       "`ceilingDbtp` of CompletedOutputDto is not a finite number (-inf); it cannot be written"},
      {[](TrackItemDto& t, double v) { t.source.duration_seconds = v; }, inf,
       "`durationSeconds` of SourceFile is not a finite number (inf); it cannot be written"},
      {[](TrackItemDto& t, double v) { t.plan->applied_gain_db = v; }, nan,
       "`appliedGainDb` of ProcessingPlan is not a finite number (nan); it cannot be written"},
  };
  for (const auto& c : cases) {
    auto track = full_track();
    c.spoil(track, c.value);
    // The output already holds text so the test can check that a failed write appends nothing to
    // it.
    std::string out = "[kept";
    auto ok = serialize_track_item(out, track);
    ASSERT_FALSE(ok) << c.error;
    EXPECT_EQ(ok.error().message, c.error);
    EXPECT_EQ(out, "[kept");
    // The spoiled track is second in the list, so a later bad track still fails the whole list,
    // and it fails with that track's message.
    auto list = track_items_to_json({minimal_track(), track});
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, c.error);
  }
  // An optional measurement that is not finite is written as null and reads back absent.
  auto track = full_track();
  // The optional measurements integrated_lufs and output_true_peak_dbtp are written as null when
  // they are not finite, and they read back absent. These track writes therefore succeed.
  track.analysis->integrated_lufs = nan;
  track.verification->output_true_peak_dbtp = inf;
  auto back = track_item_from_value(parse(written(track)));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FALSE(back->analysis->integrated_lufs);
  EXPECT_FALSE(back->verification->output_true_peak_dbtp);

  // A path that is not UTF-8 fails the write and leaves nothing behind.
  track = full_track();
  // A path with an invalid byte also fails the write, and the output keeps only the text it held
  // before.
  track.source.path = "/music/\xff.flac";
  std::string out = "[";
  auto bad_path = serialize_track_item(out, track);
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(out, "[");
}

}  // namespace
}  // namespace corvantis::audio_core
