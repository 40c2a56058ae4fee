// A file whose name is not valid UTF-8 probed again by the display text its import showed
// (a retry): the reply says why it cannot be opened, not that it is missing.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/audio_core/text.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

using testing::Harness;

TEST(ProbeFileCommand, ANameThatIsNotUtf8SaysSoByItsDisplayText) {
  Harness h;
  std::filesystem::create_directories(h.dir / "d\xE9mos");
  testing::tone_wav(h.dir / "caf\xE9.wav");
  testing::tone_wav(h.dir / "d\xE9mos" / "take.wav");
  // A name that holds U+FFFD itself, in valid UTF-8, is a name like any other.
  testing::tone_wav(h.dir / "caf\xEF\xBF\xBD real.wav");
  struct Case {
    std::string native;
    std::string error_start;
  };
  const std::string refused = "File name is not valid UTF-8: ";
  // the file as named on disk, start of the error text when probed by its display text
  const std::vector<Case> cases{
      {(h.dir / "caf\xE9.wav").string(), refused},
      {(h.dir / "d\xE9mos" / "take.wav").string(), refused},
      {(h.dir / "caf\xE9 gone.wav").string(), "I/O error: "},
      {(h.dir / "d\xE9mos" / "gone.wav").string(), "I/O error: "},
  };
  for (const auto& c : cases) {
    const std::string text = audio_core::utf8_lossy(c.native);
    const auto reply = h.call_value("probe_file", {{"path", text}});
    ASSERT_FALSE(reply.ok) << text;
    EXPECT_EQ(reply.body.substr(0, c.error_start.size()), c.error_start) << reply.body;
    if (c.error_start == refused) {
      EXPECT_EQ(reply.body, refused + text);
    }
  }
  const auto real =
      h.call_value("probe_file", {{"path", (h.dir / "caf\xEF\xBF\xBD real.wav").string()}});
  EXPECT_TRUE(real.ok) << real.body;
}

}  // namespace
}  // namespace corvantis::desktop
