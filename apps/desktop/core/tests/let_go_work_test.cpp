// Work that may wait without end: its answer when it comes, and none once the waiter is told to
// stop, the work going on alone and letting go of what it held when it ends.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "corvantis/desktop/let_go_work.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::desktop {
namespace {

TEST(UnlessLetGo, GivesTheAnswerOrNoneOnceToldToStopAndTheWorkEndsAlone) {
  // name | the work waits until the test lets it go | stop is raised first | answer
  const struct {
    const char* name;
    bool held;
    bool stopped;
    std::optional<std::string> answer;
  } cases[] = {
      {"the work ends", false, false, "read"},
      {"the work ends though told to stop", false, true, "read"},
      {"held, then told to stop", true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto holding = std::make_shared<int>(0);  // what the work holds
    const std::weak_ptr<int> held_by_work = holding;
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::function<std::string()> work = [c, released, holding = std::move(holding), &started] {
      started.store(true);
      if (c.held) released.wait();
      return std::string("read");
    };
    const auto answer = unless_let_go<std::string>(std::move(work), [&] {
      // Asked only while the work has not answered: told to stop once it has surely begun.
      if (c.stopped && started.load()) stop.store(true);
      return stop.load();
    });
    EXPECT_EQ(answer, c.answer);
    release.set_value();
    // The work let go of what it held, on its own thread.
    EXPECT_TRUE(test_support::eventually([&] { return held_by_work.expired(); }));
  }
}

}  // namespace
}  // namespace corvantis::desktop
