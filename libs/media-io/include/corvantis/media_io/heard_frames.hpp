#pragma once

// How long a file plays: which of its decoded frames its players give back, and in what order.
// The decoder hands over every frame, a lossy encoder's delay at the start and its padding at
// the end included; the file says which of them play, in an MP3's LAME header or an MP4's edit
// list. Heard frames, wherever this module counts them, are the frames a player gives back.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "corvantis/media_io/audio.hpp"

namespace corvantis::media_io {

// One run of what plays: the decoded frames [begin, end) (no end: to the stream's end), or, for
// a pause, `silence_frames` frames of silence (then begin and end are not used).
struct PlayedPiece {
  std::uint64_t begin = 0;
  std::optional<std::uint64_t> end;
  std::uint64_t silence_frames = 0;

  bool pause() const { return silence_frames != 0; }
  bool operator==(const PlayedPiece&) const = default;
};

// The pieces of the decoded stream that play, in the order they play. The pieces of decoded
// frames never go back in the stream: each starts at or after the end of the one before.
struct PlayableRange {
  std::vector<PlayedPiece> pieces;

  // Frames [first, end) of the decoded stream (no end: to its end), less [gap_begin, gap_end)
  // within them (an MP3's padding at its stated end, behind which further frames play on).
  static PlayableRange between(std::uint64_t first, std::optional<std::uint64_t> end,
                               std::uint64_t gap_begin = 0, std::uint64_t gap_end = 0);

  // Where the first decoded frame that plays lies; 0 without one.
  std::uint64_t first_frame() const;

  // How many frames players give back of a decoded stream of `decoded_frames` frames: the
  // pieces as far as the stream holds them (a pause whole). None of them when the stream ends
  // before the first frame that plays.
  std::uint64_t heard_frames(std::uint64_t decoded_frames) const;

  bool operator==(const PlayableRange&) const = default;
};

// The heard frames of a decoded stream of `decoded_frames` frames whose file states `range`:
// all of them without one.
std::uint64_t heard_frames(const std::optional<PlayableRange>& range, std::uint64_t decoded_frames);

// What the file at `path`, opened as `audio`, states of the frames that play, read by what its
// container is, whatever the codec inside: the edit list of an MP4 (ISO media) file, the LAME
// header of an MPEG audio stream, as ffmpeg applies them; in frames of the track's sample rate.
// None for every other container (WAV, AIFF, FLAC, raw ADTS AAC, ...), for a file that states
// nothing, and for one whose statement cannot be read: the whole decoded stream then plays.
// Fails (Unsupported, with the reason) for an edit list that cannot be honoured: an edit that
// plays its media at another speed, or one that goes back in the media.
Result<std::optional<PlayableRange>> read_playable_range(const std::filesystem::path& path,
                                                         const OpenedAudio& audio);

// The range an MP4's edit list states (see read_playable_range): the part of its media that
// plays, which is what its analysis measures and its duration counts; none for every other
// container, whose decoded stream is measured whole. An MPEG audio stream's LAME header leaves
// out only its coder's delay and padding, silence to a meter, and the decoding library's
// duration of such a stream leaves them out already.
Result<std::optional<PlayableRange>> read_edited_range(const std::filesystem::path& path,
                                                       const OpenedAudio& audio);

// One run of what plays, as HeardStream hands it over: decoded samples (interleaved), or a
// pause of `silence_frames` frames.
struct HeardPart {
  std::span<const float> samples;
  std::uint64_t silence_frames = 0;
};

// Follows a decoded stream block by block and hands over what of it plays, in the order it
// plays: the frames within the range's pieces, each pause as its length once the piece before
// it is over. Without a range, every block plays whole.
class HeardStream {
 public:
  using Take = std::function<void(const HeardPart&)>;

  HeardStream(std::optional<PlayableRange> range, std::uint16_t channels);

  // The next decoded block, interleaved, with `channels` samples a frame.
  void add(std::span<const float> block, const Take& take);
  // The end of the stream: the pauses that follow the last of its frames that play (none when
  // nothing played). Media pieces the stream does not reach play nothing.
  void finish(const Take& take);

 private:
  std::optional<PlayableRange> range_;
  std::uint16_t channels_;
  std::size_t piece_ = 0;
  std::uint64_t position_ = 0;  // decoded frames seen so far
  bool heard_any_ = false;
};

}  // namespace corvantis::media_io
