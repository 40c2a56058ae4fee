#pragma once

// Private to the media module: the ReplayGain fields of an MP3's LAME extension (in the Xing or
// Info tag of its header frame): the peak amplitude and the radio and audiophile gains, which
// describe the stream's level as the encoder measured it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvantis::media_io::detail {

// Sets the ReplayGain fields of the LAME extension of the header frame at `frame` (the frame's
// bytes, to its end) to zero, "not set", and makes the extension's checksum true again. Nothing
// changes where the frame carries no Xing or Info tag, where the extension's checksum does not
// hold (bytes that only look like one), or where the fields are zero already. True when they
// were cleared.
bool clear_lame_level_fields(std::span<std::uint8_t> frame);

}  // namespace corvantis::media_io::detail
