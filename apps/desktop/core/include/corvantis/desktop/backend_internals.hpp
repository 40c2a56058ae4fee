#pragma once

// The inside of the back end, for command bodies and tests. The shell only needs
// backend.hpp.

#include <atomic>
#include <memory>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/backend.hpp"
#include "corvantis/desktop/chosen_paths.hpp"
#include "corvantis/desktop/early_restore.hpp"
#include "corvantis/desktop/platform.hpp"
#include "corvantis/desktop/restore_reads.hpp"
#include "corvantis/desktop/runtime.hpp"
#include "corvantis/desktop/state.hpp"
#ifdef CORVANTIS_TEST_HOOKS
#include "corvantis/desktop/test_holds.hpp"
#endif

namespace corvantis::desktop {

class Backend {
 public:
  Backend(Platform platform_in, cache::CacheDb db, std::shared_ptr<PreviewState> preview_in);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  ~Backend();

  const Platform platform;
  const std::shared_ptr<AppState> app;
  const std::shared_ptr<PreviewState> preview;
  // The real paths behind the texts of dropped and picked paths that are not UTF-8.
  const std::shared_ptr<ChosenPaths> chosen_paths = std::make_shared<ChosenPaths>();
  // The library saves, applied one at a time in the order the page sent them.
  SerialLane session_saves;
  // The saved library's restore begun at start, for the page's first ask.
  const std::shared_ptr<EarlyRestore> early_restore = std::make_shared<EarlyRestore>();
  // The restores that have not read the stored rows yet: the saves sent after one wait for it.
  RestoreReads restore_reads;
  // Set once the upkeep of the stored fingerprints and probes has begun: once per run.
  std::atomic<bool> stored_rows_upkeep_begun{false};
#ifdef CORVANTIS_TEST_HOOKS
  TestHolds test_holds;
#endif
  // Declared last: its jobs end before the state they use goes.
  Runtime runtime;
};

}  // namespace corvantis::desktop
