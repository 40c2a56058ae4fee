// Mounts of other machines asked once whether they answer, before a job looks at many paths.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/mount_table.hpp"
#include "corvantis/desktop/reachable_mounts.hpp"

namespace corvantis::desktop {
namespace {

TEST(ReachableMounts, PathsOnAShareThatDoesNotAnswerAreNotLookedAt) {
  const MountTable table = MountTable::parse(
      "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "40 27 0:40 / /mnt/nas rw - nfs4 srv:/music rw\n"
      "41 27 0:41 / /mnt/cloud rw - fuse.rclone remote: rw\n"
      "42 27 0:42 / /mnt/idle rw - cifs //srv/idle rw\n");
  // The asks outlive the test when they do not answer: what they use is their own.
  struct Asks {
    std::mutex mutex;
    std::set<std::string> asked;
    std::promise<void> server_back;
    std::shared_future<void> back = server_back.get_future().share();
  };
  auto asks = std::make_shared<Asks>();
  const ReachableMounts reachable({"/mnt/nas/house/a.wav", "/mnt/cloud/b.wav",
                                   "/mnt/nas/techno/c.wav", "/home/dj/d.wav", "relative/e.wav"},
                                  table, std::chrono::seconds(2), [asks](const std::string& point) {
                                    {
                                      std::lock_guard lock(asks->mutex);
                                      asks->asked.insert(point);
                                    }
                                    if (point == "/mnt/nas")
                                      asks->back.wait();  // the server has gone
                                  });
  {
    std::lock_guard lock(asks->mutex);
    // Each share a path lies on, once; not the local disk, nor a share no path is on.
    EXPECT_EQ(asks->asked, (std::set<std::string>{"/mnt/cloud", "/mnt/nas"}));
  }
  // path | whether it may be looked at
  const std::vector<std::pair<std::string, bool>> cases{
      {"/mnt/nas/house/a.wav", false}, {"/mnt/nas", false},      {"/mnt/nas2/a.wav", true},
      {"/mnt/cloud/b.wav", true},      {"/home/dj/d.wav", true}, {"/mnt/idle/f.wav", true},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(reachable.reachable(path), expected) << path;
  asks->server_back.set_value();
}

}  // namespace
}  // namespace corvantis::desktop
