// Only regular files pass the checks made before a page-supplied path is opened.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "corvantis/desktop/file_kind.hpp"
#include "fakes.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;

// Kinds makes one entry of each kind in its own temporary folder. Members are set up in
// declaration order, so `dir` exists before the paths built from it. `missing` is never created
// and `dangling` links to it. `device` is a fixed path outside the folder.
struct Kinds {
  test_support::TempDir dir;
  fs::path regular = dir / "a.wav";
  fs::path link_to_regular = dir / "link.wav";
  fs::path missing = dir / "missing.wav";
  fs::path dangling = dir / "dangling.wav";
  fs::path fifo = dir / "fifo.wav";
  fs::path folder = dir / "folder.wav";
  fs::path link_to_folder = dir / "folder-link.wav";
  fs::path device = "/dev/zero";

  Kinds() {
    test_support::write_file(regular, "RIFF");
    fs::create_symlink(regular, link_to_regular);
    fs::create_symlink(missing, dangling);
    // A failed mkfifo is only reported, so the rest of the setup still runs.
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    fs::create_directory_symlink(folder, link_to_folder);
  }
};

TEST(RequireRegularFile, Kinds) {
  Kinds k;
  // path, passes
  for (const auto& path : {k.regular, k.link_to_regular, k.missing, k.dangling}) {
    EXPECT_TRUE(require_regular_file(path).has_value()) << path;
  }
  for (const auto& path : {k.fifo, k.device}) {
    const auto checked = require_regular_file(path);
    ASSERT_FALSE(checked.has_value()) << path;
    EXPECT_EQ(checked.error(), "Not a regular file: " + path.string());
  }
  // A link to a folder gets the folder message, not the generic one, so the check follows links
  // before choosing its text.
  for (const auto& path : {k.folder, k.link_to_folder}) {
    const auto checked = require_regular_file(path);
    ASSERT_FALSE(checked.has_value()) << path;
    EXPECT_EQ(checked.error(), "Is a folder, not a file: " + path.string());
  }
}

TEST(OpenRegularFile, OpensRegularFilesBlockingAndRefusesTheRestAtOnce) {
  Kinds k;
  for (const auto& path : {k.regular, k.link_to_regular}) {
    auto file = open_regular_file(path);
    ASSERT_TRUE(file.has_value()) << file.error();
    char bytes[4] = {};
    // These are the four bytes the fixture wrote, read through the returned descriptor.
    EXPECT_EQ(::read(file->get(), bytes, sizeof bytes), 4);
    EXPECT_EQ(std::string(bytes, 4), "RIFF");
    const int flags = ::fcntl(file->get(), F_GETFL);
    // The descriptor must come back in blocking mode and marked close-on-exec.
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  // A FIFO without a writer would block a plain open for ever.
  for (const auto& path : {k.fifo, k.folder, k.link_to_folder, k.device}) {
    const auto file = open_regular_file(path);
    ASSERT_FALSE(file.has_value()) << path;
    // A refusal from opening has the same text that the check alone gives for the path.
    EXPECT_EQ(file.error(), require_regular_file(path).error());
  }
  // A name that is not UTF-8 is shown with a replacement character.
  const fs::path odd = k.dir / "a\xFF.wav";
  fs::create_directory(odd);
  EXPECT_EQ(require_regular_file(odd).error(),
            "Is a folder, not a file: " + k.dir.path().string() + "/a\xEF\xBF\xBD.wav");
  for (const auto& path : {k.missing, k.dangling}) {
    const auto file = open_regular_file(path);
    ASSERT_FALSE(file.has_value());
    // A missing path passes the check but fails the open. The error is the path, then the system's
    // text for a missing file.
    EXPECT_EQ(file.error(), path.string() + ": No such file or directory");
  }
}

}  // namespace
}  // namespace corvantis::desktop
