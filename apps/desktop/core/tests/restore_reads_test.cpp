// A change of the saved library waits for the reads of the restores called before it, and for
// nothing else.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/restore_reads.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::desktop {
namespace {

TEST(RestoreReads, AChangeWaitsOnlyForTheRestoresCalledBeforeIt) {
  enum class Step { Read1, Read2, Drop1 };
  // name | restores called before the change | what happens to them, in order, before the
  // change waits | the change's wait ends
  const struct {
    const char* name;
    std::uint64_t called_before;
    std::vector<Step> steps;
  } cases[] = {
      {"none before, both after still to read", 0, {}},
      {"the one before has read, the one after not", 1, {Step::Read1}},
      {"both before have read, the later first", 2, {Step::Read2, Step::Read1}},
      {"the one before was dropped unrun", 1, {Step::Drop1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreReads reads;
    // Two restores called, numbered 1 and 2; the change comes after `called_before` of them.
    std::vector<std::unique_ptr<PendingRead>> pending;
    for (int i = 0; i < 2; ++i) {
      const std::uint64_t number = reads.called();
      pending.push_back(std::make_unique<PendingRead>([&reads, number] { reads.read(number); }));
    }
    for (const auto step : c.steps) {
      if (step == Step::Read1) pending[0]->done();
      if (step == Step::Read2) pending[1]->done();
      if (step == Step::Drop1) pending[0].reset();
    }
    auto waited = std::async(std::launch::async, [&] { reads.wait_for(c.called_before); });
    EXPECT_EQ(waited.wait_for(test_support::kWaitBound), std::future_status::ready);
    pending.clear();  // lets a wait that hung go, so that the case ends
  }
}

TEST(RestoreReads, AChangeAfterARestoreWaitsUntilItHasRead) {
  RestoreReads reads;
  const std::uint64_t number = reads.called();
  auto waited = std::async(std::launch::async, [&] { reads.wait_for(reads.last_called()); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  reads.read(number);
  EXPECT_EQ(waited.wait_for(test_support::kWaitBound), std::future_status::ready);
}

}  // namespace
}  // namespace corvantis::desktop
