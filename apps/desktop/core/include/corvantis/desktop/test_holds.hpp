#pragma once

// Test builds only (CORVANTIS_TEST_HOOKS): what the test-only commands set so that a test can
// force any order of the back end's replies (commands/holds.hpp has the waits).

#include <atomic>
#include <cstdint>

namespace corvantis::desktop {

// How long the test-only commands hold a restore's reply (counted from its read of the stored
// rows), an analysis job (before it starts) and a processing job (before it commits its
// output, and after it, before its reply), each counted from its call; 0 holds nothing. Each
// holds every later call until set again.
struct TestHolds {
  std::atomic<std::uint64_t> restore_ms{0};
  std::atomic<std::uint64_t> analysis_ms{0};
  std::atomic<std::uint64_t> processing_ms{0};
  std::atomic<std::uint64_t> processing_reply_ms{0};
};

}  // namespace corvantis::desktop
