/*
 * Tests calls_session_command, which picks calls to saved-library commands out of a raw page
 * message by matching its exact head, and is_session_command, which checks a bare command name.
 */
#include "session_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvantis::shell {
namespace {

TEST(SessionMessages, OnlyTheSavedLibrarysCallsAreTakenFromTheHead) {
  struct Case {
    std::string message;
    bool session;
  };
  // message as the page's bridge posts it, whether it calls a command on the saved library
  const std::vector<Case> cases{
      {R"({"kind":"invoke","name":"save_library_session","args":{"tracks":[]}})", true},
      {R"({"kind":"invoke","name":"remove_library_track","args":{"trackId":"a"}})", true},
      {R"({"kind":"invoke","name":"clear_library_session","args":{}})", true},
      {R"({"kind":"invoke","name":"keep_library_session_copy","args":{}})", true},
      {R"({"kind":"invoke","name":"get_saved_library_session","args":{}})", true},
      {R"({"kind":"invoke","name":"analyze_track","args":{}})", false},
      {R"({"kind":"invoke","name":"save_library_session_x","args":{}})", false},
      {R"({"kind":"invoke","name":"save_library_session"})", false},
      {R"({"kind":"invoke","name":"save_library\u005fsession","args":{}})", false},
      {R"({"name":"save_library_session","kind":"invoke","args":{}})", false},
      {R"({"kind":"notify","name":"save_library_session","args":{}})", false},
      {R"({"kind":"invoke","name":"save_library_session)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calls_session_command(c.message), c.session) << c.message;
  }
  EXPECT_TRUE(is_session_command("save_library_session"));
  EXPECT_FALSE(is_session_command("generate_processing_plan"));
}

}  // namespace
}  // namespace corvantis::shell
