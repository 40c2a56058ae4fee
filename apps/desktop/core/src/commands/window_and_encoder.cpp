// The encoder check and the taskbar indicator: both synchronous, neither touches the
// back end's shared state.

#include <optional>
#include <string>

#include "commands/commands.hpp"
#include "corvantis/audio_core/paths.hpp"
#include "corvantis/audio_core/response_payloads.hpp"
#include "corvantis/media_io/ffmpeg_discovery.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop::commands {
namespace {

// Exact, case-sensitive; any other text leaves the state as it is.
std::optional<TaskbarState> taskbar_state_from_status(const std::optional<std::string>& named) {
  if (!named) return std::nullopt;
  if (*named == "None") return TaskbarState::None;
  if (*named == "Normal") return TaskbarState::Normal;
  if (*named == "Paused") return TaskbarState::Paused;
  if (*named == "Error") return TaskbarState::Error;
  return std::nullopt;
}

}  // namespace

// The search for the encoder looks at the folders of the system's path: on the pool.
void check_encoder_availability(Call& call) {
  reply_from_pool(call, [] {
    std::optional<std::string> path;
    // Bytes that are not UTF-8 would make the reply invalid JSON: shown as U+FFFD instead.
    if (auto found = media_io::find_ffmpeg()) path = audio_core::utf8_lossy(found->native());
    return Reply(audio_core::encoder_capabilities_to_json(
        audio_core::make_encoder_capabilities(std::move(path))));
  });
}

void set_taskbar_progress(Call& call) {
  const ArgReader args(call);
  auto progress = args.optional_unsigned("progress");
  if (!progress) return call.responder.reject(std::move(progress.error()));
  auto named = args.optional_text("status");
  if (!named) return call.responder.reject(std::move(named.error()));
  if (!call.context.window) return call.responder.reject("The calling window is gone");
  auto failure =
      call.context.window->set_taskbar_progress(taskbar_state_from_status(*named), *progress);
  if (failure) return call.responder.reject(std::move(*failure));
  send_reply(call.responder, null_reply());
}

}  // namespace corvantis::desktop::commands
