/*
 * Tests the download naming and reservation functions. safe_download_name keeps only the last path
 * part and drops control characters, and numbered_download_name puts the number before the last
 * extension. reserve_download_file picks a free numbered name in a folder it creates on demand,
 * and never replaces an existing file.
 */
#include "download_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvantis::shell {
namespace {

namespace fs = std::filesystem;

TEST(DownloadFile, NamesAreCleanedAndNumberedBeforeTheExtension) {
  struct Case {
    const char* suggested;
    int n;
    const char* expected;
  };
  // ".profile" gets its number at the end, so a leading dot is not taken as an extension. ".." and
  // "dir/" leave nothing, so the name falls back to "download". Backslashes are cut like slashes.
  const Case cases[] = {
      {"corvantis_audit_report_1.csv", 0, "corvantis_audit_report_1.csv"},
      {"corvantis_audit_report_1.csv", 1, "corvantis_audit_report_1 (1).csv"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"notes", 3, "notes (3)"},
      {".profile", 1, ".profile (1)"},
      {"../../etc/passwd", 0, "passwd"},
      {"..\\evil.json", 0, "evil.json"},
      {"a\nb\x01.txt", 0, "ab.txt"},
      {"..", 0, "download"},
      {"dir/", 1, "download (1)"},
      {"", 0, "download"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_download_name(safe_download_name(c.suggested), c.n), c.expected)
        << c.suggested << " #" << c.n;
  }
}

TEST(DownloadFile, AnExistingFileIsNeverReplaced) {
  // The process id keeps concurrent runs from sharing a folder.
  const fs::path dir = fs::temp_directory_path() / ("corvantis-dl-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path folder = dir / "Downloads";  // created on demand
  const auto first = reserve_download_file(folder, "report.json");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, folder / "report.json");
  // Writing into the first file shows that later reservations skip it rather than replace it.
  std::ofstream(*first) << "kept";
  const auto second = reserve_download_file(folder, "report.json");
  // "sub/report.json" is cut to "report.json", so it takes (2), since (1) is already reserved.
  const auto third = reserve_download_file(folder, "sub/report.json");
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*second, folder / "report (1).json");
  EXPECT_EQ(*third, folder / "report (2).json");
  std::ifstream kept(*first);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  // The reserved file is created empty, which keeps the name taken.
  EXPECT_EQ(fs::file_size(*second), 0U);
  fs::remove_all(dir);
}

TEST(DownloadFile, AFolderThatCannotBeWrittenGivesNothing) {
  EXPECT_EQ(reserve_download_file("/proc/corvantis-no-such-folder", "a.csv"), std::nullopt);
}

}  // namespace
}  // namespace corvantis::shell
