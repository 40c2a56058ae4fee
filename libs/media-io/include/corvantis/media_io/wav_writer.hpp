#pragma once

// The native WAV writer.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>

#include "corvantis/media_io/error.hpp"
#include "corvantis/media_io/streamed_samples.hpp"

namespace corvantis::media_io {

// Writes interleaved float samples (nominal full scale +-1.0) as a RIFF/WAVE file.
// Accepted: 16-, 24- and 32-bit integer, 32-bit float. 16-bit mono or stereo gets the
// plain 44-byte PCM header, every other format the 68-byte WAVE_FORMAT_EXTENSIBLE header.
// Integer samples are clamped to full scale (NaN becomes 0, the most negative code is never
// produced); float samples are written as they are, non-finite ones as 0.0.
// The file is created or truncated. A cancel flag seen set before the first slice fails
// with Cancelled before touching the file; seen later, the file is finalised with what was
// written and the call fails with Cancelled. Write failures are Wav errors; a partly
// written file is left to the caller.
Result<void> write_wav_direct(const std::filesystem::path& output, std::span<const float> samples,
                              std::uint16_t channels, std::uint32_t sample_rate,
                              std::uint16_t bits_per_sample, bool is_float,
                              const std::atomic<bool>* cancel = nullptr);

// write_wav_direct restricted to integer sample formats.
Result<void> write_wav(const std::filesystem::path& output, std::span<const float> samples,
                       std::uint16_t channels, std::uint32_t sample_rate,
                       std::uint16_t bits_per_sample, const std::atomic<bool>* cancel = nullptr);

// Carries the metadata chunks of a RIFF/WAVE source ("ID3 ", "id3 ", "cue ", "iXML",
// "LIST", "acid", "smpl", "bext", each up to 32 MiB) into the WAV file `destination`,
// inserted in source order right before its "data" chunk. The new file is built beside the
// destination as "<name>.wav.meta.tmp" and renamed over it, so the destination is either
// complete or unchanged. Succeeds without changing anything when the source is missing,
// is the destination, is not RIFF/WAVE or has nothing to copy, when the destination has no
// "data" chunk, or when the result would not fit the 32-bit RIFF size.
// With `neutralize_replaygain`, the ReplayGain frames of an ID3 chunk and the ReplayGain
// entries of a LIST/INFO chunk are left out (a chunk left empty is not copied); every other
// item is carried over, and chunks without ReplayGain are copied byte for byte.
Result<void> copy_wav_metadata_chunks(const std::filesystem::path& source,
                                      const std::filesystem::path& destination,
                                      bool neutralize_replaygain = false);

// write_wav_direct followed by copy_wav_metadata_chunks(source, output, neutralize_replaygain)
// in one pass: the chunks are read from the source first and written ahead of the "data" chunk
// as the file is written, with the same bytes as a result and no second file. A source that
// cannot be read fails the call before the output is created.
Result<void> write_wav_with_metadata_of(const std::filesystem::path& source,
                                        const std::filesystem::path& output,
                                        std::span<const float> samples, std::uint16_t channels,
                                        std::uint32_t sample_rate, std::uint16_t bits_per_sample,
                                        bool is_float, bool neutralize_replaygain,
                                        const std::atomic<bool>* cancel = nullptr);

// write_wav_with_metadata_of (with a `source`) or write_wav_direct (without) from samples read
// as they are written, without holding them: the same bytes and errors, except that a file too
// large for the RIFF size fields is only found once its samples are read (the partly written
// file is left to the caller). The samples are read from their start once, and once more in
// the rare case that the source's chunks turn out to take the file past the largest RIFF file.
Result<void> write_wav_streamed(const std::filesystem::path* source,
                                const std::filesystem::path& output, const StreamedSamples& samples,
                                std::uint16_t channels, std::uint32_t sample_rate,
                                std::uint16_t bits_per_sample, bool is_float,
                                bool neutralize_replaygain,
                                const std::atomic<bool>* cancel = nullptr);

}  // namespace corvantis::media_io
