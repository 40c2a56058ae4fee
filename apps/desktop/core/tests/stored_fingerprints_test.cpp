// The fingerprint store: a file whose identity and state read as stored is not hashed again;
// any change that can touch its content is.

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/stored_fingerprints.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "file_times.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using testing::changed_ns;
using testing::set_modified_ns;
using testing::wait_for_a_later_change_time;

// Tests StoredFingerprints, which keeps each file's SHA-256 fingerprint in the cache database with
// the file's state. It hands the stored value back when the state read now matches and the row was
// stored once the file had settled. CountingStore wraps the store with a hasher that counts its
// calls, so each test can tell a stored answer from a fresh hash. This helper reads the system
// clock as nanoseconds since the epoch.
std::int64_t system_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A store over `cache` that counts its hash passes; its clock reads `clock` when given.
struct CountingStore {
  // The hasher captures this. hashes is declared before store, so it is constructed before, and
  // destroyed after, the store that holds the lambda.
  explicit CountingStore(const cache::CacheDb& cache, StoredFingerprints::Clock clock = {})
      : store(
            cache,
            [this](const fs::path& path) {
              ++hashes;
              return media_io::fingerprint_file(path);
            },
            std::move(clock)) {}
  std::atomic<int> hashes{0};
  StoredFingerprints store;
};

using StoredFingerprintsTest = testing::StoreTest;

TEST_F(StoredFingerprintsTest, OnlyAFileWhoseStateReadsAsStoredIsNotHashedAgain) {
  const std::string first(4096, 'a');
  const std::string second(4096, 'b');  // other content of the same size
  using Holds = testing::FileChange::Holds;
  const std::vector<testing::FileChange> cases = testing::file_changes(second);
  // latest_change keeps the newest change time of the files written, for the wait before any
  // change is made.
  std::int64_t latest_change = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path folder = dir_ / std::to_string(i);
    fs::create_directory(folder);
    write_file(folder / "a.wav", first);
    latest_change = std::max(latest_change, changed_ns(folder / "a.wav"));
  }
  {
    // Read as if the files had long settled.
    CountingStore before(*cache_, [] { return system_now_ns() + kSettledChangeNs; });
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ASSERT_TRUE(before.store.fingerprint(dir_ / std::to_string(i) / "a.wav"));
    }
    // Every file is hashed once under a clock past the settle interval, so each row is one a later
    // store may reuse.
    EXPECT_EQ(before.hashes, static_cast<int>(cases.size()));
  }
  // Waiting past the newest change time lets each change below give its file a change time later
  // than the stored one.
  wait_for_a_later_change_time(dir_.path(), latest_change);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const testing::FileChange& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / std::to_string(i);
    c.change(folder);
    // A new store per case starts its count at zero and uses its default clock.
    CountingStore after(*cache_);
    const auto found = after.store.fingerprint(folder / c.asked);
    // A missing file fails before any reading.
    EXPECT_EQ(after.hashes, c.state_moved && c.holds != Holds::Nothing ? 1 : 0);
    if (c.holds == Holds::Nothing) {
      ASSERT_FALSE(found);
      // A file that is gone fails with no_such_file_or_directory instead of falling back to its
      // stored row.
      EXPECT_EQ(found.error(), std::errc::no_such_file_or_directory);
      continue;
    }
    ASSERT_TRUE(found) << found.error().message();
    // The fingerprint must match the content the file holds now, and the returned state must be
    // the one read now.
    EXPECT_EQ(found->fingerprint, media_io::sha256_hex(c.holds == Holds::First ? first : second));
    EXPECT_EQ(found->state, media_io::read_file_state(folder / c.asked).value());
  }
}

TEST_F(StoredFingerprintsTest, AFileChangedMomentsBeforeItWasReadIsNotKept) {
  const fs::path file = dir_ / "fresh.wav";
  write_file(file, "fresh content");
  const std::int64_t changed = changed_ns(file);
  // Each row gives where the first store's clock stands after the file's change and how many
  // hashes the next read costs.
  const struct {
    std::int64_t clock_after_change_ns;
    int hashes_on_the_next_read;
  } cases[] = {
      {0, 1},
      {kSettledChangeNs - 1, 1},
      {kSettledChangeNs, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock_after_change_ns);
    {
      CountingStore first(*cache_, [&] { return changed + c.clock_after_change_ns; });
      ASSERT_TRUE(first.store.fingerprint(file));
    }
    // The next clock reads the change time itself, so reuse depends only on the clock when the row
    // was stored. An offset of kSettledChangeNs - 1 is still too soon, and exactly
    // kSettledChangeNs is settled.
    CountingStore next(*cache_, [&] { return changed; });
    const auto found = next.store.fingerprint(file);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fingerprint, media_io::sha256_hex("fresh content"));
    EXPECT_EQ(next.hashes, c.hashes_on_the_next_read);
  }
}

TEST_F(StoredFingerprintsTest, ADamagedStoredRowIsHashedAgain) {
  const fs::path file = dir_ / "a.wav";
  write_file(file, "content");
  const media_io::FileState state = media_io::read_file_state(file).value();
  // The row matches the file's state field for field but holds a value that is not a fingerprint.
  ASSERT_TRUE(cache_->put_file_fingerprints(
      {{file.native(), state.device, state.inode, state.size_bytes, state.modified_ns,
        state.changed_ns, "NOT-A-FINGERPRINT", 0}}));
  CountingStore store(*cache_);
  const auto found = store.store.fingerprint(file);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->fingerprint, media_io::sha256_hex("content"));
  // A single hash shows the bad value was detected and replaced rather than returned.
  EXPECT_EQ(store.hashes, 1);
}

}  // namespace
}  // namespace corvantis::desktop
