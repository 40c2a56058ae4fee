// The pickers, the proposed destination folder and opening a folder in the file manager.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/folders.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::parse_reply;

// A trailing slash, repeated slashes and a final "." are dropped before the last component is
// removed. The root and the empty string have no parent. A bare name has the empty parent, and
// ".." is kept as text rather than resolved.
TEST(ParentByComponent, DropsTheLastComponent) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
  };
  // path, parent
  const std::vector<Case> cases{
      {"/music/sets/a.wav", "/music/sets"},
      {"/music/sets/", "/music"},
      {"/music//sets//", "/music"},
      {"/music/sets/.", "/music"},
      {"/music", "/"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"a.wav", ""},
      {"./a.wav", "."},
      {"music/../x", "music/.."},
  };
  for (const auto& c : cases) {
    // The optional path is compared as a string, so an absent parent and an empty one stay
    // distinct.
    const auto parent = parent_by_component(c.path);
    EXPECT_EQ(parent ? std::optional<std::string>(parent->string()) : std::nullopt, c.parent)
        << c.path;
  }
}

// Leading and trailing blanks, Unicode ones too, are trimmed first. A file starts the dialog in
// its folder. A missing last component falls back to its parent only when that parent exists, so
// two missing levels give no start. Blank or absent input also gives none.
TEST(InitialDialogFolder, StartsInTheFolderOrItsParentOrNowhere) {
  test_support::TempDir dir;
  const fs::path sets = dir / "sets";
  fs::create_directory(sets);
  test_support::write_file(sets / "a.wav", "x");
  struct Case {
    std::optional<std::string> initial_dir;
    std::optional<std::string> start;
  };
  // initialDir, starting folder
  const std::vector<Case> cases{
      {" " + sets.string() + "\t\n", sets.string()},
      {"\u3000\u00a0" + sets.string() + "\u2029\u0085", sets.string()},  // Unicode blanks
      {(sets / "a.wav").string(), sets.string()},
      {(sets / "missing").string(), sets.string()},
      {(sets / "missing" / "deeper").string(), std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(initial_dialog_folder(c.initial_dir), c.start) << c.initial_dir.value_or("(none)");
  }
}

TEST(PickFolderDialog, AsksWithTitleOwnerAndStartingFolderAndRepliesTheChoice) {
  Harness h;
  const fs::path sets = h.dir / "sets";
  fs::create_directory(sets);
  h.dialogs->folder = "/music/chosen";
  // The padded initialDir must reach the dialog trimmed, with the fixed title and the harness
  // window as owner.
  auto reply = h.call_value("pick_folder_dialog",
                            audio_core::JsonValue{{"initialDir", "  " + sets.string() + " "}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(parse_reply(reply.body), "/music/chosen");
  ASSERT_EQ(h.dialogs->requests.size(), 1u);
  EXPECT_EQ(h.dialogs->requests[0].title, "Select Audio Folder");
  EXPECT_EQ(h.dialogs->requests[0].owner, h.window.get());
  EXPECT_EQ(h.dialogs->requests[0].initial_dir, sets.string());

  // With no folder set, the fake dialog acts as cancelled and the reply is JSON null. A null
  // initialDir is passed on as no starting folder.
  h.dialogs->folder.reset();  // cancelled
  reply = h.call("pick_folder_dialog", R"({"initialDir":null})");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(h.dialogs->requests[1].initial_dir, std::nullopt);
}

TEST(PickFilesDialog, RepliesThePickedFilesInOrderAndLetsThemBePlayed) {
  Harness h;
  // The reply keeps the dialog's order, and a picked file is then allowed for playback.
  h.dialogs->files = {"/music/b.wav", "/music/a b.flac"};
  auto reply = h.call("pick_files_dialog");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, R"(["/music/b.wav","/music/a b.flac"])");
  ASSERT_EQ(h.dialogs->requests.size(), 1u);
  EXPECT_EQ(h.dialogs->requests[0].title, "Select Audio Tracks");
  EXPECT_EQ(h.dialogs->requests[0].owner, h.window.get());
  EXPECT_TRUE(h.media->is_allowed("/music/a b.flac"));

  // A cancelled file dialog replies an empty array, not null.
  h.dialogs->files.clear();  // cancelled
  reply = h.call("pick_files_dialog");
  EXPECT_EQ(reply.body, "[]");
}

TEST(PickFilesDialog, AudioPatternsMatchEveryCaseOfTheSevenExtensions) {
  // Each letter becomes a bracket of both cases while digits stay as they are, and "aif" and
  // "aiff" are separate patterns.
  EXPECT_EQ(audio_file_patterns(),
            (std::vector<std::string>{"*.[wW][aA][vV]", "*.[aA][iI][fF]", "*.[aA][iI][fF][fF]",
                                      "*.[fF][lL][aA][cC]", "*.[mM][pP]3", "*.[mM]4[aA]",
                                      "*.[aA][aA][cC]"}));
}

TEST(GetDefaultOutputDir, FollowsTheChainOfBaseFolders) {
  struct Case {
    std::optional<std::string> music;
    std::optional<std::string> userprofile;
    std::optional<std::string> home;
    std::string expected;  // with "{temp}" for the temporary folder
  };
  // Music folder, USERPROFILE, HOME, reply
  const std::vector<Case> cases{
      {"/home/dj/Musik", "/p", "/h", "/home/dj/Musik/Corvantis_Normalized"},
      {std::nullopt, "/users/dj", "/h", "/users/dj/Music/Corvantis_Normalized"},
      {std::nullopt, "", "/h", "Music/Corvantis_Normalized"},  // set, though empty
      {std::nullopt, std::nullopt, "/home/dj", "/home/dj/Music/Corvantis_Normalized"},
      {std::nullopt, std::nullopt, std::nullopt, "{temp}/Corvantis_Normalized"},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case, so environment entries from one case do not carry into the
    // next.
    Harness h;
    h.paths->music = c.music;
    if (c.userprofile) h.paths->environment["USERPROFILE"] = *c.userprofile;
    if (c.home) h.paths->environment["HOME"] = *c.home;
    std::string expected = c.expected;
    // Six is the length of "{temp}". The harness's own folder stands for the temporary one.
    if (expected.starts_with("{temp}")) expected.replace(0, 6, h.dir.path().string());
    const auto reply = h.call("get_default_output_dir");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(parse_reply(reply.body), expected);
    // Asking for the default folder only computes it; nothing is made on disk.
    EXPECT_FALSE(fs::exists(expected));  // nothing is created
  }
}

// Blank paths are refused before anything else. Padding is trimmed. Without createIfMissing true,
// a missing folder is an error. True creates every missing level. A file opens its containing
// folder. Creating under a file gives the OS error text. A name with a dash, space and quote is
// handed over unchanged.
TEST(OpenFolderInExplorer, ChecksCreatesAndOpensTheRightFolder) {
  Harness h;
  const fs::path root = h.dir.path();
  test_support::write_file(root / "a.wav", "x");
  struct Case {
    std::string folder_path;
    std::string create;  // the createIfMissing value as JSON text, "" for no key
    std::string error;   // "" for success
    std::string opened;  // the folder handed over on success
  };
  const std::string missing = (root / "Out" / "New").string();
  // folderPath, createIfMissing, error, opened folder
  const std::vector<Case> cases{
      {" \t\u3000", "true", "Destination folder path is empty", ""},
      {" " + missing + " ", "", "Directory does not exist: " + missing, ""},
      {missing, "null", "Directory does not exist: " + missing, ""},
      {missing, "false", "Directory does not exist: " + missing, ""},
      {missing + "\n", "true", "", missing},
      {(root / "a.wav").string(), "", "", root.string()},
      {(root / "a.wav" / "sub").string(), "true",
       "Could not create directory " + (root / "a.wav" / "sub").string() +
           ": Not a directory (os error 20)",
       ""},
      {(root / "-x y'z").string(), "true", "", (root / "-x y'z").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder_path + " / " + c.create);
    auto args = audio_core::JsonValue{{"folderPath", c.folder_path}};
    // An empty `create` leaves the key out, which differs from an explicit null.
    if (!c.create.empty()) args["createIfMissing"] = audio_core::JsonValue::parse(c.create);
    // One harness serves every case, so the fake's record is cleared to count only this call.
    h.folders->opened.clear();
    const auto reply = h.call_value("open_folder_in_explorer", args);
    if (c.error.empty()) {
      ASSERT_TRUE(reply.ok) << reply.body;
      EXPECT_EQ(reply.body, "null");
      ASSERT_EQ(h.folders->opened.size(), 1u);
      EXPECT_EQ(h.folders->opened[0].string(), c.opened);
      // On success the opened folder exists, including one that was just created.
      EXPECT_TRUE(fs::is_directory(c.opened));
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.body, c.error);
      EXPECT_TRUE(h.folders->opened.empty());
    }
  }
}

TEST(OpenFolderInExplorer, FileManagerFailureIsTheReply) {
  Harness h;
  h.folders->failure = "No application is registered as handling this file";
  const auto reply = h.call_value("open_folder_in_explorer",
                                  audio_core::JsonValue{{"folderPath", h.dir.path().string()}});
  EXPECT_FALSE(reply.ok);
  // The file manager's failure text is the whole reply body, unchanged.
  EXPECT_EQ(reply.body, "No application is registered as handling this file");
}

}  // namespace
}  // namespace corvantis::desktop
