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

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

std::int64_t system_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t changed_ns(const fs::path& file) {
  return media_io::read_file_state(file).value().changed_ns;
}

// Waits until the file system stamps a new change later than `after_ns` (its clock moves in
// ticks), so a later write is sure to move a file's status-change time.
void wait_for_a_later_change_time(const fs::path& folder, std::int64_t after_ns) {
  const fs::path marker = folder / "clock-marker";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    write_file(marker, "tick");
    if (changed_ns(marker) > after_ns) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
  FAIL() << "the file system clock did not move";
}

void set_modified_ns(const fs::path& file, std::int64_t modified_ns) {
  const timespec time{modified_ns / 1'000'000'000, modified_ns % 1'000'000'000};
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A store over `cache` that counts its hash passes; its clock reads `clock` when given.
struct CountingStore {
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

class StoredFingerprintsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = cache::open_cache_database(dir_ / "library.db");
    ASSERT_TRUE(opened);
    cache_.emplace(std::move(*opened));
  }
  test_support::TempDir dir_;
  std::optional<cache::CacheDb> cache_;
};

TEST_F(StoredFingerprintsTest, OnlyAFileWhoseStateReadsAsStoredIsNotHashedAgain) {
  const std::string first(4096, 'a');
  const std::string second(4096, 'b');  // other content of the same size
  enum class Found { First, Second, Missing };
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> change;
    const char* asked;  // the file asked for afterwards, in the case's folder
    int hashed_again;
    Found found;
  };
  const std::vector<Case> cases{
      {"unchanged", [](const fs::path&) {}, "a.wav", 0, Found::First},
      {"rewritten in place with the same size and its modification time restored",
       [&](const fs::path& folder) {
         const std::int64_t modified = media_io::read_file_state(folder / "a.wav")->modified_ns;
         write_file(folder / "a.wav", second);
         set_modified_ns(folder / "a.wav", modified);
       },
       "a.wav", 1, Found::Second},
      {"only its permissions changed",
       [](const fs::path& folder) { fs::permissions(folder / "a.wav", fs::perms::owner_read); },
       "a.wav", 1, Found::First},
      {"renamed", [](const fs::path& folder) { fs::rename(folder / "a.wav", folder / "b.wav"); },
       "b.wav", 1, Found::First},
      {"replaced by another file of the same size and modification time",
       [&](const fs::path& folder) {
         write_file(folder / "other.wav", second);
         set_modified_ns(folder / "other.wav",
                         media_io::read_file_state(folder / "a.wav")->modified_ns);
         fs::rename(folder / "other.wav", folder / "a.wav");
       },
       "a.wav", 1, Found::Second},
      {"deleted", [](const fs::path& folder) { fs::remove(folder / "a.wav"); }, "a.wav", 0,
       Found::Missing},
  };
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
    EXPECT_EQ(before.hashes, static_cast<int>(cases.size()));
  }
  wait_for_a_later_change_time(dir_.path(), latest_change);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / std::to_string(i);
    c.change(folder);
    CountingStore after(*cache_);
    const auto found = after.store.fingerprint(folder / c.asked);
    EXPECT_EQ(after.hashes, c.hashed_again);
    if (c.found == Found::Missing) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), std::errc::no_such_file_or_directory);
      continue;
    }
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->fingerprint, media_io::sha256_hex(c.found == Found::First ? first : second));
    EXPECT_EQ(found->state, media_io::read_file_state(folder / c.asked).value());
  }
}

TEST_F(StoredFingerprintsTest, AFileChangedMomentsBeforeItWasReadIsNotKept) {
  const fs::path file = dir_ / "fresh.wav";
  write_file(file, "fresh content");
  const std::int64_t changed = changed_ns(file);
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
  ASSERT_TRUE(cache_->put_file_fingerprints(
      {{file.native(), state.device, state.inode, state.size_bytes, state.modified_ns,
        state.changed_ns, "NOT-A-FINGERPRINT", 0}}));
  CountingStore store(*cache_);
  const auto found = store.store.fingerprint(file);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->fingerprint, media_io::sha256_hex("content"));
  EXPECT_EQ(store.hashes, 1);
}

}  // namespace
}  // namespace corvantis::desktop
