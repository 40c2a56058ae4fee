// The analysis command: takes the current analysis flag, then measures the file (or
// answers from the cache) on the blocking pool.

#include <string>
#include <utility>

#include "commands/commands.hpp"
#include "commands/holds.hpp"
#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/desktop/analysis.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop::commands {

// Reads the path, takes a copy of the current analysis cancel flag under its lock, and answers at
// once when that flag is already raised. Otherwise the measurement runs on the blocking pool.
void analyze_track(Call& call) {
  CORVANTIS_READ(path, ArgReader(call).text("path"));
  AppState& app = *call.backend.app;
  CancelFlag flag;
  {
    auto slot = app.analysis_cancel.lock();
    // A poisoned slot rejects the call, and no analysis is started.
    if (slot.poisoned()) return call.responder.reject(std::string(kPoisonedLockText));
    flag = *slot;
  }
  if (flag.is_raised()) {
    // A raised flag rejects with the analysis-cancelled text and the kind taken from the flag,
    // without spawning any work.
    return call.responder.reject(std::string(kAnalysisCancelledText), cancel_kind(flag));
  }
  reply_from_pool(call,
                  [path = std::move(*path), flag, cache = app.cache,
                   hold = analysis_hold(call.backend)]() -> Reply {
                    hold.wait(flag.get());
                    auto result = run_analysis_job(path, flag, cache);
                    // An analysis failure is passed on as the error reply, keeping its text and
                    // kind.
                    if (!result) return error_reply(std::move(result.error()));
                    // JSON writer errors become error replies through json_reply.
                    return json_reply(audio_core::analysis_result_to_json(std::move(*result)));
                  });
}

}  // namespace corvantis::desktop::commands
