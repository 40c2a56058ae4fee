#pragma once

// The envelope in which the page gets the one reply of a call.

#include <string>

#include "corvantis/audio_core/enums.hpp"

namespace corvantis::shell {

// {"ok":true,"value":<body>} (an empty body is null), or
// {"ok":false,"error":"<body>","kind":"<kind>"}: the failure's text and what it stands for.
std::string reply_envelope(bool ok, std::string body, audio_core::ErrorKind kind);

}  // namespace corvantis::shell
