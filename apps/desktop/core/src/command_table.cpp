// The command table and the dispatcher: matches the name without allocating, runs the
// handler and makes sure no exception leaves a call.

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "command_table.hpp"
#include "commands/commands.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

using commands::Mode;

// Runs at compile time, which needs a constexpr std::sort as in C++20. The sort is not stable, so
// entries of equal length may land in any order; lookup compares whole names, so that order does
// not matter.
constexpr auto sorted_by_length(std::array<CommandEntry, kCommandCount> entries) {
  std::sort(entries.begin(), entries.end(), [](const CommandEntry& a, const CommandEntry& b) {
    return a.name.size() < b.name.size();
  });
  return entries;
}

// Ordered by name length, so a call's candidates are one short run of the table.
constexpr std::array<CommandEntry, kCommandCount> kTable = sorted_by_length({{
    {"probe_file", Mode::Async, commands::probe_file},
    {"analyze_track", Mode::Async, commands::analyze_track},
    {"discover_files", Mode::Async, commands::discover_files},
    {"discover_files_stream", Mode::Async, commands::discover_files_stream},
    {"start_job_session", Mode::Sync, commands::start_job_session},
    {"end_job_session", Mode::Sync, commands::end_job_session},
    {"cancel_processing", Mode::Sync, commands::cancel_processing},
    {"reset_cancel_flag", Mode::Sync, commands::reset_cancel_flag},
    {"cancel_analysis", Mode::Sync, commands::cancel_analysis},
    {"reset_cancel_analysis_flag", Mode::Sync, commands::reset_cancel_analysis_flag},
    {"start_processing_track", Mode::Async, commands::start_processing_track},
    {"generate_processing_plan", Mode::Async, commands::generate_processing_plan},
    {"generate_processing_plans", Mode::Async, commands::generate_processing_plans},
    {"look_at_paths", Mode::Async, commands::look_at_paths},
    {"check_encoder_availability", Mode::Async, commands::check_encoder_availability},
    {"set_taskbar_progress", Mode::Sync, commands::set_taskbar_progress},
    {"get_saved_library_session", Mode::Async, commands::get_saved_library_session},
    {"save_library_session", Mode::Async, commands::save_library_session},
    {"clear_library_session", Mode::Async, commands::clear_library_session},
    {"keep_library_session_copy", Mode::Sync, commands::keep_library_session_copy},
    {"remove_library_track", Mode::Async, commands::remove_library_track},
    {"pick_files_dialog", Mode::Async, commands::pick_files_dialog},
    {"pick_folder_dialog", Mode::Async, commands::pick_folder_dialog},
    {"get_default_output_dir", Mode::Sync, commands::get_default_output_dir},
    {"open_folder_in_explorer", Mode::Async, commands::open_folder_in_explorer},
    {"get_waveform", Mode::Async, commands::get_waveform},
    {"cancel_waveform", Mode::Sync, commands::cancel_waveform},
    {"get_track_artwork", Mode::Async, commands::get_track_artwork},
    {"resolve_demo_fixtures", Mode::Async, commands::resolve_demo_fixtures},
#ifdef CORVANTIS_TEST_HOOKS
    {"__test_channel_then_reply", Mode::Async, commands::test_channel_then_reply},
    {"__test_allow_media", Mode::Sync, commands::test_allow_media},
    {"__test_hold_worker", Mode::Sync, commands::test_hold_worker},
    {"__test_release_workers", Mode::Sync, commands::test_release_workers},
    {"__test_slow_library_saves", Mode::Sync, commands::test_slow_library_saves},
    {"__test_slow_library_restores", Mode::Sync, commands::test_slow_library_restores},
    {"__test_slow_analyses", Mode::Sync, commands::test_slow_analyses},
    {"__test_slow_processing", Mode::Sync, commands::test_slow_processing},
    {"__test_slow_processing_replies", Mode::Sync, commands::test_slow_processing_replies},
    {"__test_stored_session_rows", Mode::Async, commands::test_stored_session_rows},
#endif
}});

}  // namespace

std::span<const CommandEntry> command_table() {
  return kTable;
}

const CommandEntry* find_command(std::string_view name) {
  // Binary search on length alone finds the first entry whose name is at least as long as the
  // request. For "probe_file" (10 bytes) it is the first 10-byte entry.
  const auto first = std::lower_bound(
      kTable.begin(), kTable.end(), name.size(),
      [](const CommandEntry& entry, std::size_t length) { return entry.name.size() < length; });
  // Walks only the run of entries with the same length. If no entry has that length, the loop ends
  // at once and the result is null.
  for (auto it = first; it != kTable.end() && it->name.size() == name.size(); ++it) {
    // The lengths are already equal, so std::equal over the request's range is a byte-for-byte
    // comparison with no allocation. With duplicate names the first match in sorted order wins.
    if (std::equal(name.begin(), name.end(), it->name.begin())) return &*it;
  }
  return nullptr;
}

// Returns false only for an unknown name. A known command returns true even when its handler
// rejected the call or threw.
bool dispatch_command(Backend& backend, std::string_view name, const audio_core::JsonValue& args,
                      CallContext context, Responder responder) {
  const CommandEntry* entry = find_command(name);
  if (entry == nullptr) return false;
  // Call holds references to this function's own responder and context, so a handler keeps them
  // beyond this call only by moving them out, as reply_from_pool does with the responder.
  Call call{backend, name, args, context, responder};
  try {
    entry->handler(call);
  } catch (const std::exception& error) {
    // Any std::exception from the handler becomes a rejection carrying its what() text, so no
    // exception escapes the dispatcher.
    responder.reject(fmt::format("task panicked: {}", error.what()));
  } catch (...) {
    // Non-standard throws are also caught and rejected, with a fixed text.
    responder.reject("task panicked: unknown exception");
  }
  return true;
}

// Like dispatch_command, but an unknown name is answered with a rejection instead of a false
// return. The name is looked up twice.
void invoke(Backend& backend, std::string_view name, const audio_core::JsonValue& args,
            CallContext context, Responder responder) {
  // The responder moves into the call only when the name matches.
  if (find_command(name) == nullptr) {
    responder.reject(fmt::format("Command {} not found", name));
    return;
  }
  // The result is ignored, because the name was just found and dispatch therefore returns true.
  dispatch_command(backend, name, args, std::move(context), std::move(responder));
}

}  // namespace corvantis::desktop
