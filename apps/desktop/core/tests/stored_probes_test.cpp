// The probe store: an unchanged file gives back exactly what its probe found without being
// opened again; any change that can touch its content has it probed again.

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

#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/stored_probes.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

std::int64_t changed_ns(const fs::path& file) {
  return media_io::read_file_state(file).value().changed_ns;
}

std::int64_t settled_clock_ns() {
  return system_clock_ns() + kSettledChangeNs;
}

// Waits until the file system stamps a new change later than `after_ns`, so a later write is
// sure to move a file's status-change time.
void wait_for_a_later_change_time(const fs::path& folder, std::int64_t after_ns) {
  const fs::path marker = folder / "clock-marker";
  const auto deadline = std::chrono::steady_clock::now() + test_support::kWaitBound;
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

// A store over `cache` that counts the probes it runs.
struct CountingStore {
  explicit CountingStore(const cache::CacheDb& cache, StoredProbes::Clock clock = {})
      : store(
            cache,
            [this](const fs::path& path) {
              ++probes;
              return probe_source_file(path);
            },
            std::move(clock)) {}
  std::atomic<int> probes{0};
  StoredProbes store;
};

class StoredProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = cache::open_cache_database(dir_ / "library.db");
    ASSERT_TRUE(opened);
    cache_.emplace(std::move(*opened));
  }
  test_support::TempDir dir_;
  std::optional<cache::CacheDb> cache_;
};

TEST_F(StoredProbesTest, AnUnchangedFileGivesBackWhatItsProbeFoundWithoutBeingOpened) {
  const std::vector<fs::path> files{testing::tagged_mp3(dir_.path()),
                                    testing::tone_wav(dir_ / "tone.wav", 0.5)};
  std::vector<audio_core::SourceFile> first;
  {
    CountingStore before(*cache_, settled_clock_ns);
    for (const fs::path& file : files) first.push_back(before.store.probe(file).value());
    EXPECT_EQ(before.probes, 2);
  }
  CountingStore after(*cache_);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const auto again = after.store.probe(files[i]);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, first[i]);
    EXPECT_EQ(*again, probe_source_file(files[i]).value());
  }
  EXPECT_EQ(after.probes, 0);
}

TEST_F(StoredProbesTest, AnyChangeThatCanTouchTheContentHasTheFileProbedAgain) {
  const std::string first = read_file(testing::tone_wav(dir_ / "first.wav"));
  test_support::make_tone(dir_ / "second.wav", 1.0, 440.0, -6.0, 48000, 2, {"-b", "16"});
  const std::string second = read_file(dir_ / "second.wav");
  ASSERT_EQ(first.size(), second.size());
  enum class Found { First, Second, Missing };
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> change;
    const char* asked;  // the file asked for afterwards, in the case's folder
    int probed_again;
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
      {"deleted", [](const fs::path& folder) { fs::remove(folder / "a.wav"); }, "a.wav", 1,
       Found::Missing},
  };
  std::int64_t latest_change = 0;
  {
    CountingStore before(*cache_, settled_clock_ns);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const fs::path folder = dir_ / std::to_string(i);
      fs::create_directory(folder);
      write_file(folder / "a.wav", first);
      latest_change = std::max(latest_change, changed_ns(folder / "a.wav"));
      ASSERT_TRUE(before.store.probe(folder / "a.wav"));
    }
  }
  wait_for_a_later_change_time(dir_.path(), latest_change);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / std::to_string(i);
    c.change(folder);
    CountingStore after(*cache_);
    const auto found = after.store.probe(folder / c.asked);
    EXPECT_EQ(after.probes, c.probed_again);
    const auto fresh = probe_source_file(folder / c.asked);
    if (c.found == Found::Missing) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().to_string(), fresh.error().to_string());
      continue;
    }
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(*found, fresh.value());
    EXPECT_EQ(found->fingerprint, media_io::sha256_hex(c.found == Found::First ? first : second));
  }
}

TEST_F(StoredProbesTest, AFileChangedMomentsBeforeItWasProbedOrADamagedRowIsProbedAgain) {
  const fs::path file = testing::tone_wav(dir_ / "fresh.wav", 0.25);
  const std::int64_t changed = changed_ns(file);
  const struct {
    const char* what;
    std::int64_t clock_after_change_ns;
    const char* stored_json;  // written over the stored record when given
    int probes_on_the_next_read;
  } cases[] = {
      {"probed at once", 0, nullptr, 1},
      {"probed just before it settled", kSettledChangeNs - 1, nullptr, 1},
      {"probed once settled", kSettledChangeNs, nullptr, 0},
      {"a record that is not JSON", kSettledChangeNs, "{\"path\":", 1},
      {"a record of another shape", kSettledChangeNs, "{\"path\":\"/m/a.wav\"}", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      CountingStore first(*cache_, [&] { return changed + c.clock_after_change_ns; });
      ASSERT_TRUE(first.store.probe(file));
    }
    if (c.stored_json) {
      auto row = cache_->get_file_probe(file.native()).value().value();
      row.source_json = c.stored_json;
      ASSERT_TRUE(cache_->put_file_probes({row}));
    }
    CountingStore next(*cache_, [&] { return changed; });
    const auto found = next.store.probe(file);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, probe_source_file(file).value());
    EXPECT_EQ(next.probes, c.probes_on_the_next_read);
  }
}

}  // namespace
}  // namespace corvantis::desktop
