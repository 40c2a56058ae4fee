// Commands whose behaviour is still to come. Each handler already reads its arguments
// exactly as its command will (names, types, optional and default rules), so the page
// gets the final argument errors today; the body answers not_available(). Asynchronous
// ones answer from the blocking pool, as their bodies will.

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/enums.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/audio_core/track_item.hpp"

namespace corvantis::desktop::commands {
namespace {

// Replies not_available() from the blocking pool.
void pending_async(Call& call) {
  reply_from_pool(call, [name = std::string(call.name)] { return not_available(name); });
}

}  // namespace

Reply not_available(std::string_view name) {
  return error_reply(fmt::format("Command {} is not available yet", name));
}

void discover_files(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(paths, args.texts("paths"));
  CORVANTIS_READ(recursive, args.boolean("recursive"));
  CORVANTIS_READ(request_id, args.optional_text("requestId"));
  pending_async(call);
}

void discover_files_stream(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(paths, args.texts("paths"));
  CORVANTIS_READ(recursive, args.boolean("recursive"));
  CORVANTIS_READ(request_id, args.optional_text("requestId"));
  CORVANTIS_READ(on_progress, args.channel("onProgress"));
  pending_async(call);
}

void get_saved_library_session(Call& call) {
  pending_async(call);
}

void save_library_session(Call& call) {
  CORVANTIS_READ(tracks, ArgReader(call).value<std::vector<audio_core::TrackItemDto>>(
                             "tracks", audio_core::track_items_from_array));
  pending_async(call);
}

void clear_library_session(Call& call) {
  send_reply(call.responder, not_available(call.name));
}

void remove_library_track(Call& call) {
  CORVANTIS_READ(track_id, ArgReader(call).text("trackId"));
  send_reply(call.responder, not_available(call.name));
}

void pick_files_dialog(Call& call) {
  pending_async(call);
}

void pick_folder_dialog(Call& call) {
  CORVANTIS_READ(initial_dir, ArgReader(call).optional_text("initialDir"));
  pending_async(call);
}

void get_default_output_dir(Call& call) {
  send_reply(call.responder, not_available(call.name));
}

void open_folder_in_explorer(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(folder_path, args.text("folderPath"));
  CORVANTIS_READ(create_if_missing, args.optional_boolean("createIfMissing"));
  // Absent or null counts as false: a missing folder is not created.
  [[maybe_unused]] const bool create = create_if_missing->value_or(false);
  send_reply(call.responder, not_available(call.name));
}

void get_track_artwork(Call& call) {
  CORVANTIS_READ(path, ArgReader(call).text("path"));
  pending_async(call);
}

void resolve_demo_fixtures(Call& call) {
  send_reply(call.responder, not_available(call.name));
}

}  // namespace corvantis::desktop::commands
