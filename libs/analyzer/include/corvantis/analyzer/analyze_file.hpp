#pragma once

// Measuring one audio file whole: its analysis, and, for callers that check a written output,
// what its decode delivered.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "corvantis/analyzer/error.hpp"
#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/decode_damage.hpp"

namespace corvantis::analyzer {

// Measures one audio file: decodes its selected track packet by packet into a
// LoudnessMeter and returns the analysis with the file's fingerprint. A damaged decode is
// told in its warnings: packets the decoder passed over (DECODE_ERRORS_SKIPPED) and an end
// well before the file's stated length (DECODE_ENDED_EARLY).
//
// `cancel`, when given, is read before the file is opened and after every
// decoded packet; a raised flag fails with Cancelled. A stream that decodes to
// NaN or infinite samples fails with Analysis rather than yield figures that
// do not describe it; memory that cannot be had fails with Io.
//
// Synchronous: the packets are decoded a little ahead on a thread of the call's own, but
// the meter, the cancel flag and everything of the caller's stay on the calling thread, and
// that thread has ended when the call returns, on every path.
Result<audio_core::AnalysisResult> analyze_file(const std::filesystem::path& path,
                                                const std::atomic<bool>* cancel = nullptr);

// An analysis with what the decode behind it delivered.
struct CountedAnalysis {
  audio_core::AnalysisResult analysis;  // as analyze_file gives it, fingerprint included
  std::uint64_t sample_count = 0;       // samples decoded, all channels
  std::uint16_t channels = 0;           // of the opened track
  media_io::DecodeDamage damage;        // what the decode met of damage
};

// analyze_file that also counts the decoded samples (same steps, same errors), so that a
// frame count needs no second decode of the file. Without `decode_ahead`, the file is
// decoded on the calling thread too and the call starts no thread at all (for a caller that
// already runs as many threads as it may); the result is the same either way.
// `after_packet`, when set, is called on the calling thread after each packet is metered,
// before the cancel flag is read for the next one.
Result<CountedAnalysis> analyze_file_counted(const std::filesystem::path& path,
                                             const std::atomic<bool>* cancel = nullptr,
                                             bool decode_ahead = true,
                                             const std::function<void()>& after_packet = {});

// analyze_file_counted on a track the caller opened (a file still being written, for
// instance): the same measurement and errors, but the result's fingerprint is left empty for
// the caller to fill in.
Result<CountedAnalysis> analyze_opened_counted(media_io::OpenedAudio opened,
                                               const std::atomic<bool>* cancel = nullptr,
                                               bool decode_ahead = true);

}  // namespace corvantis::analyzer
