/*
 * Builds the shared app state around the cache database with a new shutdown coordinator, and
 * cancels a running preview.
 */
#include <utility>

#include "corvantis/desktop/state.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

AppState::AppState(cache::CacheDb db)
    : shutdown(ShutdownCoordinator::create()), cache(std::move(db)) {}

std::shared_ptr<AppState> new_app_state(cache::CacheDb db) {
  return std::make_shared<AppState>(std::move(db));
}

void cancel_active_preview(PreviewState& preview) {
  auto active = preview.active.lock();
  // A poisoned lock, or no active preview, leaves nothing to cancel.
  if (active.poisoned()) return;
  if (active->has_value()) (*active)->cancel.raise();
}

}  // namespace corvantis::desktop
