#pragma once

// Every command handler, one per name of the command table (command_table.cpp). Each
// handler reads its arguments in the table's order and calls its body, which lives in the
// file named in its group's heading.

#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/audio_core/response_payloads.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/plan.hpp"
#include "corvantis/desktop/processing.hpp"

namespace corvantis::desktop::commands {

// ---- job session and cancel flags (job_session.cpp) ----
void start_job_session(Call& call);
void end_job_session(Call& call);
void cancel_processing(Call& call);
void reset_cancel_flag(Call& call);
void cancel_analysis(Call& call);
void reset_cancel_analysis_flag(Call& call);

// Bodies of the six, on the state alone.
Reply start_job_session_body(AppState& app, std::string job_id);
Reply end_job_session_body(AppState& app);
// Raise or reset the flag of one slot; a poisoned slot is left alone.
void raise_flag(PoisonMutex<CancelFlag>& slot);
void reset_flag(PoisonMutex<CancelFlag>& slot);

// ---- encoder check and taskbar (window_and_encoder.cpp) ----
void check_encoder_availability(Call& call);
void set_taskbar_progress(Call& call);

// ---- track commands: probe (probe_file.cpp) ----
void probe_file(Call& call);
// Probes `path` and registers its display path with `media` (may be null).
Reply probe_file_body(const std::string& path, MediaAccess* media);

// ---- track commands: analysis, plan, processing (analysis_command.cpp,
// plan_command.cpp, processing_command.cpp) ----
void analyze_track(Call& call);
void generate_processing_plan(Call& call);
void start_processing_track(Call& call);
// start_processing_track with the processing step given (tests replace the engine).
void start_processing_track_with(Call& call, ProcessingSteps steps);
// The plan settings every plan command reads, in the table's order (targetLufs, ceilingDbtp,
// mode, destinationDir, allowFrameGain, neutralizeReplayGain).
Arg<PlanSettings> read_plan_settings(const ArgReader& args);
// A plan as the page takes it: its record, with "destinationExists" after the record's keys.
audio_core::JsonResult<std::string> plan_json(audio_core::ProcessingPlan plan,
                                              bool destination_exists);

// ---- plans for many tracks in one call (plans_command.cpp) ----
void generate_processing_plans(Call& call);

// ---- one look at many paths (look_at_paths.cpp) ----
void look_at_paths(Call& call);
// What the looks through `looks` found at each of `paths`, in their order (one look_each).
std::vector<audio_core::PathLook> look_at_paths_body(const std::vector<std::string>& paths,
                                                     const FileLooks& looks);

// ---- waveform preview (waveform.cpp) ----
void get_waveform(Call& call);
void cancel_waveform(Call& call);

// ---- library: import, saved session, pickers and folders, artwork, demo fixtures
// (library.cpp) ----
void discover_files(Call& call);
void discover_files_stream(Call& call);
void get_saved_library_session(Call& call);
void save_library_session(Call& call);
void clear_library_session(Call& call);
void keep_library_session_copy(Call& call);
void remove_library_track(Call& call);
void pick_files_dialog(Call& call);
void pick_folder_dialog(Call& call);
void get_default_output_dir(Call& call);
void open_folder_in_explorer(Call& call);
void get_track_artwork(Call& call);
void resolve_demo_fixtures(Call& call);

#ifdef CORVANTIS_TEST_HOOKS
// ---- test builds only (test_hooks.cpp) ----
void test_channel_then_reply(Call& call);
void test_allow_media(Call& call);
void test_hold_worker(Call& call);
void test_release_workers(Call& call);
void test_slow_library_saves(Call& call);
void test_slow_library_restores(Call& call);
void test_slow_analyses(Call& call);
void test_slow_processing(Call& call);
void test_slow_processing_replies(Call& call);
void test_stored_session_rows(Call& call);
#endif

}  // namespace corvantis::desktop::commands
