#pragma once

// Paths the user chose on the desktop (dropped on the window, picked in a dialog) reach the
// page as text. A path whose bytes are not valid UTF-8 has no exact text: the page gets its
// display form, and the real path is kept here behind that text, so that an import of the
// text still reaches the file and reports it by name instead of losing it.

#include <map>
#include <mutex>
#include <string>

namespace corvantis::desktop {

class ChosenPaths {
 public:
  // The text for the page: the display path (probe.hpp). A path that is not valid UTF-8 is
  // remembered behind it.
  std::string text_for(std::string native);
  // The real path behind a text that text_for handed out; any other text as it is.
  std::string resolve(std::string text) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> by_text_;
};

}  // namespace corvantis::desktop
