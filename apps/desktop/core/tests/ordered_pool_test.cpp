// The bounded pool inside one job: results in order whatever order the work ends in, a
// stop at any point, and failures of the work.

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/ordered_pool.hpp"

namespace corvantis::desktop {
namespace {

// Each case runs `count` items on `threads` workers; {0, 4} checks that an empty run takes
// nothing, {3, 8} has more threads than items, and {7, 0} checks that zero threads still gets
// every item worked, since `started` must reach 7 and every index be taken once.
TEST(ForEachInOrder, HandsResultsOverInIndexOrderWhateverOrderTheyEndIn) {
  const struct {
    std::size_t count;
    std::size_t threads;
  } cases[] = {{0, 4}, {1, 4}, {50, 1}, {50, 4}, {3, 8}, {7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " items on " + std::to_string(c.threads));
    std::vector<std::size_t> taken;
    std::atomic<int> started{0};
    for_each_in_order(
        c.count, c.threads,
        [&](std::size_t i) {
          ++started;
          // Early items end last.
          std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 300 : 0));
          return i * 10;
        },
        [&](std::size_t i, std::size_t value) {
          EXPECT_EQ(value, i * 10);
          taken.push_back(i);
          return true;
        },
        [] { return false; });
    ASSERT_EQ(taken.size(), c.count);
    for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
    EXPECT_EQ(started.load(), static_cast<int>(c.count));
  }
}

TEST(ForEachInOrder, AStopEndsTheTakingAndTheWork) {
  const struct {
    const char* what;
    bool by_take;  // take returns false at the stop, else the stop flag is raised there
  } cases[] = {{"take refuses", true}, {"flag raised", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 1000 items at 200 µs each on 4 threads would run about 50 ms, so `started` staying under
    // 1000 shows the workers quit early rather than finishing the list.
    constexpr std::size_t kCount = 1000;
    constexpr std::size_t kStopAfter = 5;
    std::atomic<bool> raised{false};
    std::atomic<std::size_t> started{0};
    std::vector<std::size_t> taken;
    for_each_in_order(
        kCount, 4,
        [&](std::size_t i) {
          ++started;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          return i;
        },
        [&](std::size_t i, std::size_t) {
          taken.push_back(i);
          // The first four takes accept; the fifth either refuses or raises the flag, so both
          // cases end with exactly five taken.
          if (taken.size() < kStopAfter) return true;
          if (c.by_take) return false;
          raised = true;
          return true;
        },
        [&] { return raised.load(); });
    EXPECT_EQ(taken.size(), kStopAfter);
    EXPECT_LT(started.load(), kCount);  // the threads stopped too
  }
}

TEST(ForEachInOrder, AFailureOfTheWorkIsRethrownAtItsTurn) {
  std::vector<std::size_t> taken;
  EXPECT_THROW(for_each_in_order(
                   20, 4,
                   [](std::size_t i) -> int {
                     if (i == 7) throw std::runtime_error("seven");
                     return 0;
                   },
                   [&](std::size_t i, int) {
                     taken.push_back(i);
                     return true;
                   },
                   [] { return false; }),
               std::runtime_error);
  // Item 7 throws, yet 0 to 6 are still taken before the rethrow and nothing after it is, so the
  // failure comes out only at its turn in index order.
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace corvantis::desktop
