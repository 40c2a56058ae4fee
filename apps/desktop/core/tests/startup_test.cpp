// Start-up helpers: the command line, the identity line, the browser switches and the
// data folder with its private temporary fallback.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/startup.hpp"
#include "fakes.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;

// Tests the start-up helpers. parse_cli sets a field for each exact switch, and
// build_identity_line writes the build identity as one JSON line. resolve_data_dir with
// ensure_private_dir picks the data folder, falling back to a private Corvantis folder in temp
// that open_library_database then uses. FakePaths supplies the temp and platform folders so each
// test controls both, and this wrapper takes arguments as a braced list.
CliOptions parse(std::vector<std::string_view> args) {
  return parse_cli(args);
}

TEST(ParseCli, OnlyExactFlagsCount) {
  // CliOptions compares as {print build identity, automation}.
  EXPECT_EQ(parse({"corvantis", "--print-build-identity"}), (CliOptions{true, false}));
  // A flag counts anywhere among other arguments, and unknown arguments are skipped rather than
  // rejected.
  EXPECT_EQ(parse({"corvantis", "--foo", "x", "--print-build-identity", "y"}),
            (CliOptions{true, false}));
  EXPECT_EQ(parse({"corvantis", "--automation"}), (CliOptions{false, true}));
  // argument that only looks like a flag
  for (const std::string_view near_miss :
       {"--print-build-identity=1", "--print-build-identityx", "--Print-Build-Identity",
        "-print-build-identity", "--print-build-identit", " --print-build-identity",
        "--automation=1", "--AUTOMATION", "--automation "}) {
    // Each near miss differs by a suffix, letter case, dash count, a missing letter or surrounding
    // space, and must leave both fields false.
    EXPECT_EQ(parse({"corvantis", near_miss}), CliOptions{}) << near_miss;
  }
  // The program's own path is walked too.
  EXPECT_EQ(parse({"--print-build-identity"}), (CliOptions{true, false}));
  // The argc/argv overload gives the same result, here with both flags set.
  const char* const argv[] = {"corvantis", "--automation", "--print-build-identity"};
  EXPECT_EQ(parse_cli(3, argv), (CliOptions{true, true}));
}

TEST(BuildIdentity, LineIsCompactJsonInKeyOrder) {
  // Keys come in a fixed order with no spaces, and the line ends in a newline.
  const BuildIdentity known{"0123456789abcdef0123456789abcdef01234567", true, std::string(64, 'f'),
                            "1.4.1"};
  EXPECT_EQ(build_identity_line(known),
            "{\"git_commit\":\"0123456789abcdef0123456789abcdef01234567\",\"git_dirty\":true,"
            "\"lock_hash\":\"" +
                std::string(64, 'f') + "\",\"app_version\":\"1.4.1\"}\n");
  // An empty commit is written as forty zeros and an empty lock hash as sixty-four, so both fields
  // keep their lengths.
  const BuildIdentity unknown{"", false, "", "1.4.1"};
  EXPECT_EQ(build_identity_line(unknown), "{\"git_commit\":\"" + std::string(40, '0') +
                                              "\",\"git_dirty\":false,\"lock_hash\":\"" +
                                              std::string(64, '0') +
                                              "\",\"app_version\":\"1.4.1\"}\n");
}

// Whatever this build's commit and lock hash are, the line must parse as JSON with a 40-character
// commit and a 64-character hash.
TEST(BuildIdentity, ThisBuildsValuesHaveTheirForms) {
  const auto identity = current_build_identity();
  EXPECT_EQ(identity.app_version, "1.4.1");
  const auto line = build_identity_line(identity);
  const auto parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["git_commit"].get<std::string>().size(), 40u);
  EXPECT_EQ(parsed["lock_hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(line.back(), '\n');
}

// lstat reports on a link itself, not its target. The 07777 mask keeps the permission, setuid,
// setgid and sticky bits and drops the file type.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(DataDir, PlatformFolderIsCreatedWithItsParents) {
  test_support::TempDir temp;
  testing::FakePaths paths;
  paths.temp = temp.path();
  paths.data_dir = temp.path() / "data" / "app.id";
  // An absolute platform folder whose parents do not exist yet is used as given and created with
  // them.
  const auto dir = resolve_data_dir(paths);
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, *paths.data_dir);
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST(DataDir, FallbackIsAPrivateFolderInTemp) {
  test_support::TempDir temp;
  testing::FakePaths paths;
  paths.temp = temp.path();
  // unresolved forms of the platform folder
  for (const auto& unresolved : {std::optional<fs::path>{}, std::optional<fs::path>{""},
                                 std::optional<fs::path>{"relative/dir"}}) {
    paths.data_dir = unresolved;
    const auto dir = resolve_data_dir(paths);
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, temp.path() / "Corvantis");
    EXPECT_EQ(mode_of(*dir), 0700u);
  }
  paths.data_dir.reset();
  // With the platform folder unresolved, the database opens as library.db inside the fallback
  // folder.
  auto db = open_library_database(paths);
  ASSERT_TRUE(db.has_value()) << db.error().debug_string();
  EXPECT_TRUE(fs::exists(temp.path() / "Corvantis" / "library.db"));
}

TEST(DataDir, OwnFolderWithLooseModeIsTightened) {
  test_support::TempDir temp;
  const auto dir = temp.path() / "Corvantis";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  // mkdir's mode is reduced by the process umask, so chmod makes the folder really 0777 before the
  // check.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  // A folder owned by this user is accepted and narrowed to 0700.
  ASSERT_TRUE(ensure_private_dir(dir).has_value());
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(DataDir, PlantedLinkOrFileIsRefusedAndTheOpenFails) {
  // what another user planted at temp/Corvantis
  for (const std::string planted : {"link to a folder", "dangling link", "regular file"}) {
    // Each planted form gets a fresh temp folder, so one case cannot leave entries for the next.
    test_support::TempDir temp;
    const auto dir = temp.path() / "Corvantis";
    const auto elsewhere = temp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    if (planted == "link to a folder") fs::create_directory_symlink(elsewhere, dir);
    if (planted == "dangling link") fs::create_symlink(temp.path() / "missing", dir);
    if (planted == "regular file") test_support::write_file(dir, "x");

    testing::FakePaths paths;
    paths.temp = temp.path();
    // resolving must fail with the planted path in its message, and opening the database must fail
    // with a General error instead of following the entry.
    const auto resolved = resolve_data_dir(paths);
    ASSERT_FALSE(resolved.has_value()) << planted;
    EXPECT_NE(resolved.error().find(dir.string()), std::string::npos) << resolved.error();
    const auto db = open_library_database(paths);
    ASSERT_FALSE(db.has_value()) << planted;
    EXPECT_EQ(db.error().kind(), cache::CacheError::Kind::General);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << planted;  // nothing was written through the link
    // A dangling link must not have its target created either.
    EXPECT_FALSE(fs::exists(temp.path() / "missing")) << planted;
  }
}

TEST(DataDir, FolderOfAnotherUserIsRefused) {
  test_support::TempDir temp;
  fs::path foreign;
  // Only root can make a folder owned by another user, here uid and gid 65534 with mode 0777.
  if (::geteuid() == 0) {
    foreign = temp.path() / "Corvantis";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(foreign.c_str(), 0777), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);  // nobody
  } else {
    foreign = "/";  // owned by root, never by the test's user
  }
  const auto checked = ensure_private_dir(foreign);
  ASSERT_FALSE(checked.has_value());
  // The refusal must name another user, whichever folder was chosen.
  EXPECT_NE(checked.error().find("another user"), std::string::npos) << checked.error();
  // Only the root branch made a folder of its own, so only there are the unchanged mode and the
  // refused database open checked.
  if (::geteuid() == 0) {
    EXPECT_EQ(mode_of(foreign), 0777u);  // left as it was
    testing::FakePaths paths;
    paths.temp = temp.path();
    EXPECT_FALSE(open_library_database(paths).has_value());
    EXPECT_FALSE(fs::exists(foreign / "library.db"));
  }
}

}  // namespace
}  // namespace corvantis::desktop
