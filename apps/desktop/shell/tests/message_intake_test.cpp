// The intake of page messages: work is done in the order posted, off the posting thread,
// and a flush returns only once everything posted before it is done.

#include "../src/message_intake.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvantis::shell {
namespace {

TEST(MessageIntake, DoesTheWorkInTheOrderPostedOffThePostingThread) {
  std::mutex mutex;
  std::vector<int> done;
  std::atomic<bool> on_posting_thread{false};
  const auto posting_thread = std::this_thread::get_id();
  {
    MessageIntake intake;
    for (int i = 0; i < 200; ++i) {
      intake.post([&, i] {
        if (std::this_thread::get_id() == posting_thread) on_posting_thread = true;
        const std::lock_guard lock(mutex);
        done.push_back(i);
      });
    }
    intake.flush();
    const std::lock_guard lock(mutex);
    ASSERT_EQ(done.size(), 200u);  // all of it by the time flush returns
    for (int i = 0; i < 200; ++i) EXPECT_EQ(done[static_cast<std::size_t>(i)], i);
  }
  EXPECT_FALSE(on_posting_thread);
}

}  // namespace
}  // namespace corvantis::shell
