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

void get_waveform(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(path, args.text("path"));
  CORVANTIS_READ(fingerprint, args.text("fingerprint"));
  CORVANTIS_READ(request_id, args.text("requestId"));
  pending_async(call);
}

void cancel_waveform(Call& call) {
  CORVANTIS_READ(request_id, ArgReader(call).text("requestId"));
  send_reply(call.responder, not_available(call.name));
}

}  // namespace corvantis::desktop::commands
