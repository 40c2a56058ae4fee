// get_waveform and cancel_waveform: the preview admitted on the calling thread, then run
// on the blocking pool behind the one-at-a-time run lock.

#include <filesystem>
#include <memory>
#include <utility>

#include "commands/commands.hpp"
#include "corvantis/desktop/waveform.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop::commands {

void get_waveform(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(path, args.text("path"));
  CORVANTIS_READ(fingerprint, args.text("fingerprint"));
  CORVANTIS_READ(request_id, args.text("requestId"));
  Backend& backend = call.backend;
  auto admitted =
      admit_preview(*backend.app, *backend.preview, *fingerprint, std::move(*request_id));
  if (!admitted) return call.responder.reject(std::move(admitted.error()));
  // Shared so the work stays copyable; a job dropped before it runs releases the guard.
  auto job = std::make_shared<AdmittedPreview>(std::move(*admitted));
  reply_from_pool(
      call,
      [job, path = std::filesystem::path(std::move(*path)), fingerprint = std::move(*fingerprint),
       cache = backend.app->cache, run_lock = backend.preview->run_lock]() -> Reply {
        auto preview =
            run_preview_job(path, fingerprint, job->cancel, cache, run_lock, std::move(job->guard));
        if (!preview) return error_reply(std::move(preview.error()));
        return waveform_preview_json(*preview);
      });
}

void cancel_waveform(Call& call) {
  CORVANTIS_READ(request_id, ArgReader(call).text("requestId"));
  cancel_preview_request(*call.backend.preview, *request_id);
  send_reply(call.responder, null_reply());
}

}  // namespace corvantis::desktop::commands
