// The opens of many files a look found, each bounded: an open that hangs (a share gone silent
// since the look) is given up on, with every later file of its device, and the others opened.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/open_checks.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using Kind = OpenCheck::Kind;

FileLook found_file(const std::string& resolved, std::uint64_t device) {
  FileLook look;
  look.kind = FileLook::Kind::Found;
  look.regular_file = true;
  look.state.device = device;
  look.resolved = resolved;
  return look;
}

TEST(CheckOpens, EachRegularFileFoundIsOpenedAndTheRestLeftAlone) {
  test_support::TempDir dir;
  test_support::write_file(dir / "a.wav", "1");
  test_support::write_file(dir / "gone.wav", "1");
  const FileLooks looks;
  std::vector<FileLook> found =
      looks.look_each({(dir / "a.wav").string(), dir.path().string(), (dir / "none.wav").string(),
                       (dir / "gone.wav").string()});
  fs::remove(dir / "gone.wav");  // between the look and the open
  const std::vector<OpenCheck> checks = check_opens(found);
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0].kind, Kind::Opened);
  EXPECT_EQ(checks[1].kind, Kind::NotAsked);  // a folder
  EXPECT_EQ(checks[2].kind, Kind::NotAsked);  // nothing there
  EXPECT_EQ(checks[3].kind, Kind::Refused);
  EXPECT_EQ(checks[3].error, ENOENT);
}

// An open that does not return: it is answered as not answering once the bound has passed, the
// files of its device after it are not opened at all, and those of another device are.
TEST(CheckOpens, AnOpenThatHangsGivesUpOnItsDeviceOnly) {
  struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::vector<std::string> asked;
  };
  auto hold = std::make_shared<Hold>();
  const std::vector<FileLook> found{found_file("/a/1", 1), found_file("/b/hangs", 2),
                                    found_file("/b/3", 2), found_file("/a/4", 1)};
  const auto checks =
      check_opens(found, std::chrono::milliseconds(100), [hold](const std::string& path) {
        std::unique_lock lock(hold->mutex);
        hold->asked.push_back(path);
        if (path == "/b/hangs") hold->released.wait(lock, [&] { return hold->open; });
        return 0;
      });
  {
    const std::lock_guard lock(hold->mutex);
    EXPECT_EQ(hold->asked, (std::vector<std::string>{"/a/1", "/b/hangs", "/a/4"}));
    hold->open = true;
  }
  hold->released.notify_all();
  ASSERT_EQ(checks.size(), 4u);
  const Kind expected[] = {Kind::Opened, Kind::Unanswered, Kind::Unanswered, Kind::Opened};
  for (std::size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(checks[i].kind, expected[i]) << i;
}

}  // namespace
}  // namespace corvantis::desktop
