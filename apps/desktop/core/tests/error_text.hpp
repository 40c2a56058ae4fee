#pragma once

// The error text of a result, or a marker when it holds a value, so a check never reads
// the error of a success.

#include <string>

namespace corvantis::desktop::testing {

template <typename Result>
std::string error_text(const Result& result) {
  if (result) return "(no error)";
  return std::string(result.error());
}

}  // namespace corvantis::desktop::testing
