#pragma once

// For the tests of the stores of file facts: a file's status-change time, waiting for the
// file system's clock to move, setting a modification time back, and the changes a file may
// undergo between two reads.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::desktop::testing {

inline std::int64_t changed_ns(const std::filesystem::path& file) {
  return media_io::read_file_state(file).value().changed_ns;
}

// Waits until the file system stamps a new change later than `after_ns` (its clock moves in
// ticks), so a later write is sure to move a file's status-change time.
inline void wait_for_a_later_change_time(const std::filesystem::path& folder,
                                         std::int64_t after_ns) {
  const std::filesystem::path marker = folder / "clock-marker";
  const auto deadline = std::chrono::steady_clock::now() + test_support::kWaitBound;
  do {
    test_support::write_file(marker, "tick");
    if (changed_ns(marker) > after_ns) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
  FAIL() << "the file system clock did not move";
}

inline void set_modified_ns(const std::filesystem::path& file, std::int64_t modified_ns) {
  const timespec time{modified_ns / 1'000'000'000, modified_ns % 1'000'000'000};
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// What "a.wav" in a folder may undergo between two reads, and what is there afterwards.
struct FileChange {
  enum class Holds { First, Second, Nothing };
  const char* what;
  std::function<void(const std::filesystem::path& folder)> change;
  const char* asked;  // the file read afterwards, in the same folder
  bool state_moved;   // the file's identity or state reads differently afterwards
  Holds holds;        // what the file asked for holds: its first content, `second`, or no file
};

// The changes a store must see through; `second` is other content of the first's size.
inline std::vector<FileChange> file_changes(const std::string& second) {
  namespace fs = std::filesystem;
  using Holds = FileChange::Holds;
  const auto modified_ns = [](const fs::path& file) {
    return media_io::read_file_state(file)->modified_ns;
  };
  return {
      {"unchanged", [](const fs::path&) {}, "a.wav", false, Holds::First},
      {"rewritten in place with the same size and its modification time restored",
       [=](const fs::path& folder) {
         const std::int64_t modified = modified_ns(folder / "a.wav");
         test_support::write_file(folder / "a.wav", second);
         set_modified_ns(folder / "a.wav", modified);
       },
       "a.wav", true, Holds::Second},
      {"only its permissions changed",
       [](const fs::path& folder) { fs::permissions(folder / "a.wav", fs::perms::owner_read); },
       "a.wav", true, Holds::First},
      {"renamed", [](const fs::path& folder) { fs::rename(folder / "a.wav", folder / "b.wav"); },
       "b.wav", true, Holds::First},
      {"replaced by another file of the same size and modification time",
       [=](const fs::path& folder) {
         test_support::write_file(folder / "other.wav", second);
         set_modified_ns(folder / "other.wav", modified_ns(folder / "a.wav"));
         fs::rename(folder / "other.wav", folder / "a.wav");
       },
       "a.wav", true, Holds::Second},
      {"deleted", [](const fs::path& folder) { fs::remove(folder / "a.wav"); }, "a.wav", true,
       Holds::Nothing},
  };
}

// A test with a folder of its own and a "library.db" in it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = cache::open_cache_database(dir_ / "library.db");
    ASSERT_TRUE(opened);
    cache_.emplace(std::move(*opened));
  }
  test_support::TempDir dir_;
  std::optional<cache::CacheDb> cache_;
};

}  // namespace corvantis::desktop::testing
