/*
 * Writes and reads track items: a source file plus an optional analysis, plan, plan revision,
 * verification, error and completed output. Before any byte is written, serialize_track_item
 * checks the doubles that nested writers would turn into null and their readers refuse, and if a
 * nested writer still fails it truncates the buffer back to where it began. track_items_to_json
 * joins tracks into an array and fails as a whole on the first bad track. Reading mirrors writing
 * with field tables passed to read_record, and the list reader applies read_track_item to every
 * element.
 */
#include "corvantis/audio_core/track_item.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace corvantis::audio_core {

namespace {

using Presence = JsonField::Presence;

tl::unexpected<JsonError> fail(JsonError error) {
  return tl::make_unexpected(std::move(error));
}

// A required number the readers take only as a JSON number.
JsonResult<void> require_finite(std::string_view record, std::string_view key, double value) {
  // Only NaN and infinities fail; the message reads like "`targetLufs` of CompletedOutputDto is
  // not a finite number (nan); it cannot be written".
  if (std::isfinite(value)) return {};
  return fail({fmt::format("`{}` of {} is not a finite number ({}); it cannot be written", key,
                           record, value)});
}

// The numbers of the nested records that are written as null when not finite and that
// their readers then refuse: checked here so that a track list this writer produces
// always reads back.
JsonResult<void> check_nested_numbers(const TrackItemDto& track) {
  // Of the source file's numbers only the duration is checked here.
  if (auto ok = require_finite("SourceFile", "durationSeconds", track.source.duration_seconds);
      !ok) {
    return ok;
  }
  if (track.plan) {
    const auto& p = *track.plan;
    // The seven plan numbers are checked in this order and the first non-finite one is reported.
    const std::pair<std::string_view, double> numbers[] = {
        {"targetLufs", p.target_lufs},
        {"truePeakCeilingDbtp", p.true_peak_ceiling_dbtp},
        {"requestedGainDb", p.requested_gain_db},
        {"gainAchievableWithoutLimitingDb", p.gain_achievable_without_limiting_db},
        {"appliedGainDb", p.applied_gain_db},
        {"shortfallDb", p.shortfall_db},
        {"predictedOutputTruePeakDbtp", p.predicted_output_true_peak_dbtp},
    };
    for (const auto& [key, value] : numbers) {
      if (auto ok = require_finite("ProcessingPlan", key, value); !ok) return ok;
    }
  }
  return {};
}

// Nested-record readers: an object or an array is the record; anything else fails
// naming the record. The optional ones read null as absent.
template <typename T, typename Reader>
auto optional_record(Reader read) {
  // The reader is captured by value, so the returned lambda does not refer to the argument after
  // this returns.
  return [read](const JsonValue& value) -> JsonResult<std::optional<T>> {
    return read_optional<T>(value, read);
  };
}

JsonResult<std::optional<std::uint32_t>> read_optional_u32(const JsonValue& value) {
  return read_optional<std::uint32_t>(value, read_u32);
}

JsonResult<std::optional<ErrorKind>> read_optional_error_kind(const JsonValue& value) {
  return read_optional<ErrorKind>(value, error_kind_from_value);
}

JsonResult<CompletedOutputDto> read_completed_form(const JsonValue& value) {
  CompletedOutputDto c;
  // All seven keys are required; the mode is read as an enumeration, by name or as a single-key
  // map.
  const std::array<JsonField, 7> fields{{
      {"passId", Presence::Required, read_into(c.pass_id, read_text)},
      {"path", Presence::Required, read_into(c.path, read_text)},
      {"fingerprint", Presence::Required, read_into(c.fingerprint, read_text)},
      {"sourceFingerprint", Presence::Required, read_into(c.source_fingerprint, read_text)},
      {"targetLufs", Presence::Required, read_into(c.target_lufs, read_f64)},
      {"ceilingDbtp", Presence::Required, read_into(c.ceiling_dbtp, read_f64)},
      {"mode", Presence::Required, read_into(c.mode, processing_mode_from_value)},
  }};
  if (auto read = read_record(value, "CompletedOutputDto", fields); !read)
    return fail(read.error());
  return c;
}

JsonResult<TrackItemDto> read_track_form(const JsonValue& value) {
  TrackItemDto t;
  // Only id, source, stage and selected are required; the other keys may be missing.
  const std::array<JsonField, 11> fields{{
      {"id", Presence::Required, read_into(t.id, read_text)},
      {"source", Presence::Required, read_into(t.source, read_source_file)},
      {"analysis", Presence::Optional,
       read_into(t.analysis, optional_record<AnalysisResult>(read_analysis_result))},
      {"plan", Presence::Optional,
       read_into(t.plan, optional_record<ProcessingPlan>(read_processing_plan))},
      {"planRevision", Presence::Optional, read_into(t.plan_revision, read_optional_u32)},
      {"verification", Presence::Optional,
       read_into(t.verification, read_optional_output_verification)},
      {"stage", Presence::Required, read_into(t.stage, read_text)},
      {"error", Presence::Optional, read_into(t.error, read_optional_text)},
      {"errorKind", Presence::Optional, read_into(t.error_kind, read_optional_error_kind)},
      {"selected", Presence::Required, read_into(t.selected, read_bool)},
      {"completedOutput", Presence::Optional,
       read_into(t.completed_output, optional_record<CompletedOutputDto>(read_completed_output))},
  }};
  if (auto read = read_record(value, "TrackItemDto", fields); !read) return fail(read.error());
  return t;
}

}  // namespace

JsonResult<void> serialize_completed_output(std::string& out, const CompletedOutputDto& c) {
  // Both numbers are checked before the writer opens, so a failure leaves out untouched.
  if (auto ok = require_finite("CompletedOutputDto", "targetLufs", c.target_lufs); !ok) return ok;
  if (auto ok = require_finite("CompletedOutputDto", "ceilingDbtp", c.ceiling_dbtp); !ok) return ok;
  JsonObjectWriter w(out);
  w.text("passId", c.pass_id)
      .text("path", c.path)
      .text("fingerprint", c.fingerprint)
      .text("sourceFingerprint", c.source_fingerprint)
      .f64("targetLufs", c.target_lufs)
      .f64("ceilingDbtp", c.ceiling_dbtp);
  write_json_enum(w.raw("mode"), c.mode);
  w.finish();
  return {};
}

JsonResult<void> serialize_track_item(std::string& out, const TrackItemDto& t) {
  if (auto ok = check_nested_numbers(t); !ok) return ok;
  // Everything this call appends begins at start; undo cuts out back to that length, so on failure
  // out is as the caller passed it.
  const std::size_t start = out.size();
  const auto undo = [&](JsonError error) {
    out.resize(start);
    return fail(std::move(error));
  };
  JsonObjectWriter w(out);
  w.text("id", t.id);
  // serialize_source_file can fail on its path; from here on every failure undoes the partial
  // object.
  if (auto ok = serialize_source_file(w.raw("source"), t.source); !ok) return undo(ok.error());
  if (t.analysis) {
    serialize_analysis_result(w.raw("analysis"), *t.analysis);
  } else {
    w.null("analysis");
  }
  if (t.plan) {
    // A failing plan writer undoes the partial object just as the source does.
    if (auto ok = serialize_processing_plan(w.raw("plan"), *t.plan); !ok) return undo(ok.error());
  } else {
    w.null("plan");
  }
  // The u32 revision is widened for the u64 writer; absence is passed through.
  w.optional_u64("planRevision",
                 t.plan_revision ? std::optional<std::uint64_t>(*t.plan_revision) : std::nullopt);
  if (t.verification) {
    serialize_output_verification(w.raw("verification"), *t.verification);
  } else {
    w.null("verification");
  }
  w.text("stage", t.stage).optional_text("error", t.error);
  // errorKind and completedOutput are written as null when absent, like analysis, plan and
  // verification.
  if (t.error_kind) {
    write_json_enum(w.raw("errorKind"), *t.error_kind);
  } else {
    w.null("errorKind");
  }
  w.boolean("selected", t.selected);
  if (t.completed_output) {
    // Its own finiteness checks run before it writes anything, so undo only has to drop this
    // track's earlier keys.
    if (auto ok = serialize_completed_output(w.raw("completedOutput"), *t.completed_output); !ok) {
      return undo(ok.error());
    }
  } else {
    w.null("completedOutput");
  }
  w.finish();
  return {};
}

JsonResult<std::string> track_items_to_json(const std::vector<TrackItemDto>& tracks) {
  std::string out = "[";
  // 100 tracks reserve 102,400 bytes; the string still grows if tracks are longer.
  out.reserve(tracks.size() * 1024);  // about a track's size, so a long list is not copied
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (i > 0) out.push_back(',');
    // One failing track fails the list; the comma already added does not matter because the whole
    // string is discarded.
    if (auto ok = serialize_track_item(out, tracks[i]); !ok) return fail(ok.error());
  }
  out.push_back(']');
  return out;
}

// The three completed-output readers, like the three track readers below, all call the same form
// reader.
JsonResult<CompletedOutputDto> completed_output_from_value(const JsonValue& value) {
  return read_completed_form(value);
}
JsonResult<CompletedOutputDto> completed_output_from_array(const JsonValue& array) {
  return read_completed_form(array);
}
JsonResult<CompletedOutputDto> read_completed_output(const JsonValue& value) {
  return read_completed_form(value);
}

JsonResult<TrackItemDto> track_item_from_value(const JsonValue& value) {
  return read_track_form(value);
}
JsonResult<TrackItemDto> track_item_from_array(const JsonValue& array) {
  return read_track_form(array);
}
JsonResult<TrackItemDto> read_track_item(const JsonValue& value) {
  return read_track_form(value);
}

// Each element goes through read_track_item.
JsonResult<std::vector<TrackItemDto>> track_items_from_array(const JsonValue& value) {
  return read_list<TrackItemDto>(value, read_track_item);
}

}  // namespace corvantis::audio_core
