#include "output_commit.hpp"

#include <cctype>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "corvantis/test_support/test_support.hpp"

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
