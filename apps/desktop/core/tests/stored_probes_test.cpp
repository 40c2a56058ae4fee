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
#include "file_times.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using testing::changed_ns;
using testing::set_modified_ns;
using testing::wait_for_a_later_change_time;

// Tests StoredProbes, which keeps the result of probe_source_file for each file in the cache
// database and hands it back while the file reads as it did. CountingStore's probe function counts
// its calls. A stored record must equal a fresh probe field for field. It must be probed again
// after any change that moves the file's state, or when stored too soon after a change, damaged,
// or of another probe version. This clock runs kSettledChangeNs ahead of the system clock, so
// every file looks long settled.
std::int64_t settled_clock_ns() {
  return system_clock_ns() + kSettledChangeNs;
}

// A store over `cache` that counts the probes it runs.
struct CountingStore {
  // hashes-style ordering holds here too: probes is declared before store, so it outlives the
  // lambda that counts into it.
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

using StoredProbesTest = testing::StoreTest;

TEST_F(StoredProbesTest, AnUnchangedFileGivesBackWhatItsProbeFoundWithoutBeingOpened) {
  // A tagged MP3 and a WAV cover two formats, so the MP3's tags must also survive the round trip
  // through the stored record.
  const std::vector<fs::path> files{testing::tagged_mp3(dir_.path()),
                                    testing::tone_wav(dir_ / "tone.wav", 0.5)};
  std::vector<audio_core::SourceFile> first;
  {
    CountingStore before(*cache_, settled_clock_ns);
    for (const fs::path& file : files) first.push_back(before.store.probe(file).value());
    // Both files are probed once under the settled clock, so both rows may be reused.
    EXPECT_EQ(before.probes, 2);
  }
  CountingStore after(*cache_);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const auto again = after.store.probe(files[i]);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, first[i]);
    // The stored answer must equal both the first probe's result and a fresh probe of the
    // unchanged file.
    EXPECT_EQ(*again, probe_source_file(files[i]).value());
  }
  // Zero probes shows both answers came from the store.
  EXPECT_EQ(after.probes, 0);
}

TEST_F(StoredProbesTest, AnyChangeThatCanTouchTheContentHasTheFileProbedAgain) {
  const std::string first = read_file(testing::tone_wav(dir_ / "first.wav"));
  // This tone has the same length, rate, channels and sample size as first but another pitch and
  // level, so the files differ only in content.
  test_support::make_tone(dir_ / "second.wav", 1.0, 440.0, -6.0, 48000, 2, {"-b", "16"});
  const std::string second = read_file(dir_ / "second.wav");
  // Equal sizes keep a size comparison alone from catching the changes that swap one content for
  // the other.
  ASSERT_EQ(first.size(), second.size());
  using Holds = testing::FileChange::Holds;
  const std::vector<testing::FileChange> cases = testing::file_changes(second);
  std::int64_t latest_change = 0;
  {
    CountingStore before(*cache_, settled_clock_ns);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const fs::path folder = dir_ / std::to_string(i);
      fs::create_directory(folder);
      write_file(folder / "a.wav", first);
      latest_change = std::max(latest_change, changed_ns(folder / "a.wav"));
      // Each file is probed under the settled clock as soon as it is written, so every case starts
      // from a reusable row.
      ASSERT_TRUE(before.store.probe(folder / "a.wav"));
    }
  }
  wait_for_a_later_change_time(dir_.path(), latest_change);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const testing::FileChange& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / std::to_string(i);
    c.change(folder);
    CountingStore after(*cache_);
    const auto found = after.store.probe(folder / c.asked);
    // A missing file is probed, so that its failure reads as a probe's.
    EXPECT_EQ(after.probes, c.state_moved ? 1 : 0);
    // A fresh probe of the path after the change is the reference for both success and failure.
    const auto fresh = probe_source_file(folder / c.asked);
    if (c.holds == Holds::Nothing) {
      ASSERT_FALSE(found);
      // A file that is gone must fail with the same error a direct probe gives.
      EXPECT_EQ(found.error().to_string(), fresh.error().to_string());
      continue;
    }
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(*found, fresh.value());
    // The fingerprint in the result shows which content was read: first when the change kept it,
    // second when it replaced it.
    EXPECT_EQ(found->fingerprint, media_io::sha256_hex(c.holds == Holds::First ? first : second));
  }
}

TEST_F(StoredProbesTest, AFileChangedMomentsBeforeItWasProbedOrADamagedRowIsProbedAgain) {
  const fs::path file = testing::tone_wav(dir_ / "fresh.wav", 0.25);
  const std::int64_t changed = changed_ns(file);
  // The first three rows vary the clock when the record is stored, with kSettledChangeNs the first
  // offset reused. The rest store once settled and then damage the record with text that does not
  // parse, JSON lacking the record's fields, version 0 or the next version, each costing one
  // probe.
  const struct {
    const char* what;
    std::int64_t clock_after_change_ns;
    const char* stored_json;  // written over the stored record when given
    std::int64_t stored_version;
    int probes_on_the_next_read;
  } cases[] = {
      {"probed at once", 0, nullptr, kProbeVersion, 1},
      {"probed just before it settled", kSettledChangeNs - 1, nullptr, kProbeVersion, 1},
      {"probed once settled", kSettledChangeNs, nullptr, kProbeVersion, 0},
      {"a record that is not JSON", kSettledChangeNs, "{\"path\":", kProbeVersion, 1},
      {"a record of another shape", kSettledChangeNs, "{\"path\":\"/m/a.wav\"}", kProbeVersion, 1},
      {"a record stored before probes had versions", kSettledChangeNs, nullptr, 0, 1},
      {"a record of another version of the probe", kSettledChangeNs, nullptr, kProbeVersion + 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      CountingStore first(*cache_, [&] { return changed + c.clock_after_change_ns; });
      ASSERT_TRUE(first.store.probe(file));
    }
    // A row is rewritten only when the first store kept one. Its version is written in every case,
    // unchanged where it is kProbeVersion.
    if (auto row = cache_->get_file_probe(file.native()).value()) {
      if (c.stored_json) row->source_json = c.stored_json;
      row->probe_version = c.stored_version;
      ASSERT_TRUE(cache_->put_file_probes({*row}));
    }
    // The next clock reads the change time itself, so reuse depends on when the record was stored,
    // not when it is read.
    CountingStore next(*cache_, [&] { return changed; });
    const auto found = next.store.probe(file);
    ASSERT_TRUE(found);
    // Whether reused or probed again, the answer must equal a fresh probe of the file.
    EXPECT_EQ(*found, probe_source_file(file).value());
    EXPECT_EQ(next.probes, c.probes_on_the_next_read);
  }
}

}  // namespace
}  // namespace corvantis::desktop
