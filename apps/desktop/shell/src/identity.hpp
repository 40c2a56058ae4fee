/*
 * Constants for the application's names, its custom scheme and origin, and the fixed description
 * of the main window.
 */
#pragma once

// The application's identity and its one window entry.

namespace corvantis::shell {

inline constexpr const char* kIdentifier = "app.corvantis.desktop";  // folders, prgname, .desktop
inline constexpr const char* kProductName = "Corvantis";
inline constexpr const char* kAppOrigin = "corvantis://localhost";
// The scheme part of kAppOrigin, and of kMainWindow's URL.
inline constexpr const char* kAppScheme = "corvantis";

struct WindowEntry {
  const char* label;
  const char* url;
  const char* title;
  int width, height;
  int min_width, min_height;
};

// The label "main" is the window's key among the shell's windows; it opens at 1280 by 840 and may
// not shrink below 960 by 640.
inline constexpr WindowEntry kMainWindow = {"main",
                                            "corvantis://localhost/index.html",
                                            "Corvantis \u2014 DJ Loudness & True-Peak Preparation",
                                            1280,
                                            840,
                                            960,
                                            640};

}  // namespace corvantis::shell
