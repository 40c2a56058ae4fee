#include "output_commit.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include "corvantis/test_support/test_support.hpp"
#include "folder_lock_holder.hpp"

namespace corvantis::processor::detail {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

TEST(TemporaryOutput, IsCreatedExclusivelyWithNormalPermissionsAndRemovedUnlessCommitted) {
  TempDir dir;
  std::filesystem::path first_path;
  {
    auto first = TemporaryOutput::create(dir.path(), ".corvantis.tmp.0123abcd.", ".flac");
    ASSERT_TRUE(first.has_value()) << first.error().message();
    auto second = TemporaryOutput::create(dir.path(), ".corvantis.tmp.0123abcd.", ".flac");
    ASSERT_TRUE(second.has_value());
    first_path = first->path();
    EXPECT_NE(first_path, second->path());

    const std::string name = first_path.filename().string();
    ASSERT_EQ(name.size(), std::string(".corvantis.tmp.0123abcd.").size() + 6 + 5) << name;
    EXPECT_TRUE(name.starts_with(".corvantis.tmp.0123abcd.")) << name;
    EXPECT_TRUE(name.ends_with(".flac")) << name;
    for (const char c : name.substr(24, 6))
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));

    struct stat info {};
    ASSERT_EQ(::stat(first_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~current_umask());
    EXPECT_EQ(info.st_size, 0);

    TemporaryOutput moved = std::move(*first);
    EXPECT_EQ(moved.path(), first_path);
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(TemporaryOutput, CreationInAnIdleFolderRemovesOnlyStaleTemporariesOfTheEngine) {
  TempDir dir;
  // Left behind by a process that ended without cleaning up: an output, and the temporaries
  // of the metadata rewrites of an output.
  const std::vector<std::string> stale{
      ".corvantis.tmp.0123abcd.Ab12Cd.flac",
      ".corvantis.tmp.0123abcd.Ab12Cd.wav.meta.tmp",
      ".mp4meta.tmp.Xy12Ab.m4a",
  };
  for (const auto& name : stale) write_file(dir / name, "half an output");
  // Not of the engine's form, or not a regular file: never touched.
  const std::vector<std::string> kept{
      ".corvantis.tmp.0123ABCD.Ab12Cd.flac",    // upper-case digest
      ".corvantis.tmp.0123abcd.Ab12C.flac",     // five random characters
      ".corvantis.tmp.0123abcd.Ab12Cd.tar.gz",  // an extension with a dot
      ".corvantis.tmp.0123abcd.Ab12Cd.",        // no extension
      "a.corvantis.tmp.0123abcd.Ab12Cd.flac",   // a prefix before it
      "track.flac",
      "track.wav.meta.tmp",                          // a rewrite beside the user's own file
      ".corvantis.tmp.0123abcd.Ab12C.wav.meta.tmp",  // of a name not the engine's
      ".mp4meta.tmp.Xy12A.m4a",                      // five random characters
      ".mp4meta.tmp.Xy12Ab.",                        // no extension
  };
  for (const auto& name : kept) write_file(dir / name, "the user's");
  std::filesystem::create_directory(dir / ".corvantis.tmp.0123abcd.Folder.wav");
  std::filesystem::create_symlink(dir / "track.flac", dir / ".corvantis.tmp.0123abcd.Linked.wav");

  auto first = TemporaryOutput::create(dir.path(), ".corvantis.tmp.0123abcd.", ".flac");
  ASSERT_TRUE(first.has_value());
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(read_file(dir / name), "the user's") << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".corvantis.tmp.0123abcd.Folder.wav"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".corvantis.tmp.0123abcd.Linked.wav"));
}

TEST(TemporaryOutput, ATemporaryBeingWrittenIsNeverRemoved) {
  TempDir dir;
  auto live = TemporaryOutput::create(dir.path(), ".corvantis.tmp.89abcdef.", ".wav");
  ASSERT_TRUE(live.has_value());
  // A step that rewrites the file puts a new one in its place, as a metadata copy does.
  write_file(dir / "rewritten", "rendered with tags");
  ASSERT_EQ(::rename((dir / "rewritten").c_str(), live->path().c_str()), 0);
  // Another worker starts in the same folder, and a sweep is asked for on its own.
  auto next = TemporaryOutput::create(dir.path(), ".corvantis.tmp.0123abcd.", ".wav");
  ASSERT_TRUE(next.has_value());
  remove_stale_temporaries(dir.path());
  EXPECT_EQ(read_file(live->path()), "rendered with tags");
  EXPECT_TRUE(std::filesystem::exists(next->path()));
}

TEST(TemporaryOutput, AFolderHeldByAnotherProgramNeverHoldsCreationUp) {
  TempDir dir;
  testing::FolderLockHolder holder(dir.path());
  ASSERT_TRUE(holder.holds());
  auto created = std::async(std::launch::async, [&] {
    return TemporaryOutput::create(dir.path(), ".corvantis.tmp.0123abcd.", ".wav");
  });
  ASSERT_EQ(created.wait_for(test_support::kWaitBound), std::future_status::ready);
  const auto result = created.get();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(std::filesystem::exists(result->path()));
}

TEST(TemporaryOutput, ACancelledCreationMakesNothing) {
  TempDir dir;
  const std::atomic<bool> cancel{true};
  const auto result =
      TemporaryOutput::create(dir.path(), ".corvantis.tmp.0123abcd.", ".wav", &cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::operation_canceled);
  EXPECT_TRUE(dir.entries().empty());
}

// Two workers in one folder, the first made while a backup script held the folder, so without
// its flock: the second, made once the script let go, sweeps neither the first's output (put
// in place anew by its M4A metadata rewrite) nor that rewrite's own temporary. Both commit.
TEST(TemporaryOutput, TwoWorkersNeverSweepEachOthersTemporariesWhileTheFolderIsHeldElsewhere) {
  TempDir dir;
  std::optional<TemporaryOutput> first;
  {
    testing::FolderLockHolder holder(dir.path());
    ASSERT_TRUE(holder.holds());
    auto created = TemporaryOutput::create(dir.path(), ".corvantis.tmp.89abcdef.", ".m4a");
    ASSERT_TRUE(created.has_value()) << created.error().message();
    first.emplace(std::move(*created));
    write_file(dir / ".mp4meta.tmp.Ab12Cd.m4a", "encoded with tags");
    ASSERT_EQ(::rename((dir / ".mp4meta.tmp.Ab12Cd.m4a").c_str(), first->path().c_str()), 0);
    write_file(dir / ".mp4meta.tmp.Xy34Ef.m4a", "a rewrite under way");
  }  // the script lets go of the folder
  auto second = TemporaryOutput::create(dir.path(), ".corvantis.tmp.0123abcd.", ".m4a");
  ASSERT_TRUE(second.has_value());
  remove_stale_temporaries(dir.path());
  EXPECT_EQ(read_file(first->path()), "encoded with tags");
  EXPECT_EQ(read_file(dir / ".mp4meta.tmp.Xy34Ef.m4a"), "a rewrite under way");

  write_file(second->path(), "second output");
  EXPECT_FALSE(second->commit(dir / "second.m4a"));
  EXPECT_FALSE(first->commit(dir / "first.m4a"));
  EXPECT_EQ(read_file(dir / "first.m4a"), "encoded with tags");
  EXPECT_EQ(read_file(dir / "second.m4a"), "second output");
  // With both done, what is left of the engine's has no owner: the next creation clears it.
  first.reset();
  auto third = TemporaryOutput::create(dir.path(), ".corvantis.tmp.0123abcd.", ".m4a");
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / ".mp4meta.tmp.Xy34Ef.m4a"));
}

TEST(TemporaryOutput, CreationInAMissingFolderReportsTheSystemError) {
  TempDir dir;
  auto result = TemporaryOutput::create(dir / "missing", ".t.", ".wav");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

TEST(TemporaryOutput, CommitNeverReplacesAndAlwaysLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    bool destination_exists;
    const char* destination;  // relative to the folder
    std::errc expected;       // std::errc{} for success
  };
  const Case cases[] = {
      {"new destination", false, "out.wav", std::errc{}},
      {"existing destination", true, "out.wav", std::errc::file_exists},
      {"missing folder", false, "missing/out.wav", std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto destination = dir / c.destination;
    if (c.destination_exists) write_file(destination, "precious");
    {
      auto temporary = TemporaryOutput::create(dir.path(), ".t.", ".wav");
      ASSERT_TRUE(temporary.has_value());
      write_file(temporary->path(), "rendered");
      const auto temporary_path = temporary->path();

      const std::error_code error = temporary->commit(destination);
      if (c.expected == std::errc{}) {
        EXPECT_FALSE(error) << error.message();
      } else {
        EXPECT_EQ(error, c.expected) << error.message();
      }
      EXPECT_FALSE(std::filesystem::exists(temporary_path));
    }  // destruction after a commit must not touch the destination
    if (c.destination_exists) {
      EXPECT_EQ(read_file(destination), "precious");
    } else if (c.expected == std::errc{}) {
      EXPECT_EQ(read_file(destination), "rendered");
    }
  }
}

TEST(RenameNoReplace, LinkFallbackNeverReplacesEither) {
  TempDir dir;
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  EXPECT_EQ(link_no_replace(dir / "a", dir / "b"), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "a"), "a");
  EXPECT_EQ(read_file(dir / "b"), "b");

  EXPECT_FALSE(link_no_replace(dir / "a", dir / "c"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(read_file(dir / "c"), "a");

  EXPECT_EQ(rename_no_replace(dir / "b", dir / "c"), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "c"), "a");
  EXPECT_FALSE(rename_no_replace(dir / "b", dir / "d"));
  EXPECT_EQ(read_file(dir / "d"), "b");
}

}  // namespace
}  // namespace corvantis::processor::detail
