/*
 * Checks that window states survive a save and a load unchanged, and that damaged state text is
 * dropped only as far as the damage goes. The first test writes one state with every field set and
 * reads it back. The second parses broken texts and expects the whole map, one entry or one field
 * to be lost, not more.
 */
#include "window_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace corvantis::shell {
namespace {

namespace fs = std::filesystem;

TEST(WindowState, KeepsEveryKindThroughTheFile) {
  // The process id keeps the folders of concurrent runs apart; "nested" is not created here, so
  // the save must make it.
  const fs::path dir = fs::temp_directory_path() / ("corvantis-state-" + std::to_string(getpid()));
  const fs::path file = dir / "nested" / ".window-state.json";
  WindowState state;
  state.width = 1111;
  state.height = 777;
  state.x = -20;
  state.y = 35;
  state.maximized = true;
  state.visible = false;
  state.decorated = false;
  state.fullscreen = true;
  // An empty optional means the save succeeded.
  ASSERT_EQ(save_window_states(file, {{"main", state}}), std::nullopt);
  EXPECT_EQ(load_window_states(file), (WindowStates{{"main", state}}));
  // Only the final file remains: the temporary one was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

// Unreadable text or a non-object gives an empty map; a bad field leaves that field at its
// default; an x without a y drops the position but keeps the size.
TEST(WindowState, DamageIsIgnoredPieceByPiece) {
  struct Case {
    const char* what;
    const char* text;
    WindowStates expected;
  };
  WindowState defaults;
  WindowState sized;
  sized.width = 1000;
  sized.height = 700;
  WindowState maximized_only;
  maximized_only.maximized = true;
  const Case cases[] = {
      {"cut off", R"({"main": {"width": 1000, "hei)", {}},
      {"not an object", R"([1, 2])", {}},
      {"entry not an object", R"({"main": 5})", {}},
      {"size as text", R"({"main": {"width": "1000", "height": 700}})", {{"main", defaults}}},
      {"size out of range", R"({"main": {"width": 0, "height": 99999999}})", {{"main", defaults}}},
      {"half a position", R"({"main": {"width": 1000, "height": 700, "x": 5}})", {{"main", sized}}},
      {"flag of the wrong type",
       R"({"main": {"maximized": true, "visible": "no"}})",
       {{"main", maximized_only}}},
  };
  // EXPECT keeps going past a failing case, and `what` names it.
  for (const auto& c : cases) EXPECT_EQ(parse_window_states(c.text), c.expected) << c.what;
}

}  // namespace
}  // namespace corvantis::shell
