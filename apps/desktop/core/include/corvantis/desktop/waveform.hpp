#pragma once

// The waveform preview: per run of frames (a bin) and per channel, the smallest and the
// largest sample value of one source file, keyed by the file's content fingerprint and
// kept in the waveform cache. One preview decodes at a time; each admitted request
// cancels the one admitted before it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/cancel_flag.hpp"
#include "corvantis/desktop/poison_mutex.hpp"
#include "corvantis/desktop/shutdown.hpp"
#include "corvantis/desktop/state.hpp"

namespace corvantis::desktop {

inline constexpr std::uint32_t kWaveformSchemaVersion = 1;
inline constexpr std::uint64_t kInitialFramesPerBin = 256;
inline constexpr std::size_t kMaxBins = 2047;  // finished bins between additions

inline constexpr std::string_view kBatchOpenText =
    "Finish or cancel the processing batch before opening a waveform preview";
inline constexpr std::string_view kFingerprintRequiredText =
    "A verified file fingerprint is required";
inline constexpr std::string_view kFileChangedText =
    "File changed; re-import or reprocess before previewing";
inline constexpr std::string_view kPreviewCancelledText = "Preview cancelled";
inline constexpr std::string_view kChannelsText =
    "Waveform preview currently supports mono and stereo";
inline constexpr std::string_view kIncompleteFrameText = "Incomplete decoded audio frame";
inline constexpr std::string_view kNonFiniteText = "Non-finite audio sample; preview unavailable";
inline constexpr std::string_view kNoSamplesText = "No decoded samples available";
inline constexpr std::string_view kChangedDuringPreviewText = "File changed during preview";

// [minimum, maximum] of one channel over one bin.
using PeakPair = std::array<float, 2>;
// One bin: one pair per channel, channel 0 first.
using WaveformBin = std::vector<PeakPair>;
using WaveformBinList = std::vector<WaveformBin>;

// The accumulator of one preview. Bins start at 256 frames; whenever 2048 bins are
// finished, neighbours are merged pairwise and the bin length doubles, so at most 2047
// bins are ever kept whatever the file's length.
class WaveformBins {
 public:
  explicit WaveformBins(std::size_t channels);

  // Adds interleaved samples. Fails with kIncompleteFrameText when the count is not a
  // multiple of the channel count, kNonFiniteText at an infinite or NaN sample (the
  // frames before it have been added then).
  tl::expected<void, std::string_view> add_interleaved(std::span<const float> samples);
  // Closes the bin being filled, when it holds any frame.
  void flush();

  std::size_t channels() const { return channels_; }
  std::uint64_t frames_per_bin() const { return frames_per_bin_; }
  std::uint64_t frames_in_bin() const { return frames_in_bin_; }
  std::uint64_t decoded_frames() const { return decoded_frames_; }
  const WaveformBinList& bins() const { return bins_; }
  WaveformBinList take_bins() { return std::move(bins_); }

 private:
  void add_run(const float* samples, std::uint64_t frames);
  void merge_bin_pairs();

  std::size_t channels_;
  WaveformBin current_;
  WaveformBinList bins_;
  std::uint64_t frames_per_bin_ = kInitialFramesPerBin;
  std::uint64_t frames_in_bin_ = 0;
  std::uint64_t decoded_frames_ = 0;
};

// Channel by channel [smaller minimum, larger maximum]; on equal values `second` stands.
WaveformBin merge_channel_peaks(const WaveformBin& first, const WaveformBin& second);

// The bins as compact JSON text: the reply's "bins" and the cache's `bins_json`. Each
// number is the shortest text that reads back as the same 32-bit float, a whole value
// with ".0", plain from 1e-6 up and with an exponent below ("3e-8").
std::string write_bins_text(const WaveformBinList& bins);
// One float as write_bins_text writes it (a non-finite value as "null").
void write_bin_number(std::string& out, float value);
// Reads bins text: one array of arrays of [number, number] arrays, JSON white space
// around it and nothing else; numbers are read as 32-bit floats.
std::optional<WaveformBinList> read_bins_text(std::string_view text);

// The reply of get_waveform.
struct WaveformPreview {
  std::uint32_t schema_version = kWaveformSchemaVersion;
  std::string fingerprint;
  std::uint32_t sample_rate = 0;
  std::uint64_t channels = 0;
  std::uint64_t decoded_frames = 0;
  std::uint64_t frames_per_bin = 0;
  WaveformBinList bins;
};

// The reply's JSON text, keys in their fixed order.
std::string waveform_preview_json(const WaveformPreview& preview);

// The lower-case hexadecimal SHA-256 of the whole file, read 65,536 bytes at a time with
// the flag tested before every read ("Preview cancelled"). Only a regular file is read:
// anything else fails at once with "Not a regular file: {path}", so a FIFO or a device
// can never block the preview. Other failures give the system's text, bare.
tl::expected<std::string, std::string> fingerprint_file(const std::filesystem::path& path,
                                                        const CancelFlag& cancel);

// Points where tests can act in the middle of a preview.
struct PreviewHooks {
  std::function<void()> after_decode;  // after the last packet, before the second hash
};

// The preview itself. Without a cache the lookup and the store are skipped.
tl::expected<WaveformPreview, std::string> build_waveform_preview(const std::filesystem::path& path,
                                                                  std::string_view fingerprint,
                                                                  const CancelFlag& cancel,
                                                                  const cache::CacheDb* cache,
                                                                  const PreviewHooks& hooks = {});

// The preview worker: holds `run_lock` for the whole preview and releases `guard` last,
// so a preview waiting for its turn still counts for the shutdown drain.
tl::expected<WaveformPreview, std::string> run_preview_job(
    const std::filesystem::path& path, const std::string& fingerprint, const CancelFlag& cancel,
    std::optional<cache::CacheDb> cache, std::shared_ptr<PoisonLock> run_lock, WorkerGuard guard,
    const PreviewHooks& hooks = {});

// What get_waveform hands its worker once the request is admitted.
struct AdmittedPreview {
  CancelFlag cancel;
  WorkerGuard guard;
};

// The admission of one request, in order: no job session open, a 64-hex-digit
// fingerprint, the earlier preview cancelled and this one made active, a worker
// registered with the coordinator. The first failure is the command's error text.
tl::expected<AdmittedPreview, std::string> admit_preview(AppState& app, PreviewState& preview,
                                                         std::string_view fingerprint,
                                                         std::string request_id);

// Raises the flag of the active preview when its request id equals `request_id`.
void cancel_preview_request(PreviewState& preview, std::string_view request_id);

}  // namespace corvantis::desktop
