#pragma once
// The machine's load, printed beside the bench figures: they are only as good as the cores
// the other programs left free.

#include <fstream>
#include <string>

namespace corvantis::tools {

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace corvantis::tools
