// One waveform preview: admission, the fingerprint passes, the cache and the decode.

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "corvantis/audio_core/json.hpp"
#include "corvantis/desktop/file_kind.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/let_go_work.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/waveform.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/error.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

// Each read() while hashing asks for at most 64 KiB.
constexpr std::size_t kHashReadBytes = 65536;

// Turns an errno value into the media_io error text, so open and read failures read like the
// decoder's own errors.
std::string os_error_text(int error) {
  return media_io::system_error_text(std::error_code(error, std::system_category()));
}

// The deleter lets unique_ptr free the digest context on every return path of fingerprint_file,
// including cancellation and read errors.
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Writes two lowercase hex characters per byte, high nibble first, so byte 0xa7 becomes "a7". A
// 32-byte SHA-256 digest gives 64 characters, which is the length is_fingerprint_form requires.
std::string hex_digest(const unsigned char* digest, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2u);
  for (unsigned i = 0; i < size; ++i) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0x0f]);
  }
  return text;
}

// Opens without blocking (a FIFO would otherwise wait for a writer), reads the kind from
// the open descriptor, then makes reads blocking again.
tl::expected<FileDescriptor, std::string> open_for_hashing(const std::filesystem::path& path) {
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal. O_CLOEXEC keeps the
  // descriptor out of child processes.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return tl::make_unexpected(os_error_text(errno));
  // The kind is checked on the open descriptor, so the file checked is the same file that is
  // hashed.
  const auto regular = is_regular_descriptor(file.get());
  if (!regular) return tl::make_unexpected(os_error_text(regular.error()));
  if (!*regular) {
    return tl::make_unexpected(fmt::format("Not a regular file: {}", path.string()));
  }
  // With O_NONBLOCK left on, read() could fail with EAGAIN instead of waiting for data.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return tl::make_unexpected(os_error_text(errno));
  }
  return file;
}

// Admission requires exactly 64 hex characters, in either case.
bool is_fingerprint_form(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::int64_t now_utc_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which is clamped to 0.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The cached preview of this content, when its row is there and its bins read.
std::optional<WaveformPreview> cached_preview(const cache::CacheDb& cache,
                                              const std::string& fingerprint) {
  // The lookup asks for the current schema version. A lookup error, a missing row and a bins text
  // that fails to read are all treated as a miss, so the file is decoded again and the row is
  // written anew.
  auto row = cache.get_cached_waveform(fingerprint, kWaveformSchemaVersion);
  if (!row || !row->has_value()) return std::nullopt;
  auto bins = read_bins_text((*row)->bins_json);
  if (!bins) return std::nullopt;
  return WaveformPreview{(*row)->schema_version, fingerprint,
                         (*row)->sample_rate,    (*row)->channels,
                         (*row)->decoded_frames, (*row)->frames_per_bin,
                         std::move(*bins)};
}

// Fills a cache row from a preview and stamps it with the current time. The write's result is
// dropped, so the caller still gets its preview.
void store_preview(const cache::CacheDb& cache, const WaveformPreview& preview) {
  cache::CachedWaveform row;
  row.fingerprint = preview.fingerprint;
  row.schema_version = kWaveformSchemaVersion;
  row.sample_rate = preview.sample_rate;
  row.channels = preview.channels;
  row.decoded_frames = preview.decoded_frames;
  row.frames_per_bin = preview.frames_per_bin;
  row.bins_json = write_bins_text(preview.bins);
  row.cached_at_utc = now_utc_seconds();
  (void)cache.put_cached_waveform(row);  // only the cache entry is lost
}

// Decodes the whole file into bins.
tl::expected<WaveformPreview, std::string> decode_preview(const std::filesystem::path& path,
                                                          const CancelFlag& cancel) {
  // Only mono and stereo are decoded, before any bin work starts. Cancellation is checked before
  // each packet, and an empty packet optional marks the end of the stream.
  auto opened = media_io::open_audio(path);
  if (!opened) return tl::make_unexpected(opened.error().to_string());
  if (opened->channels != 1 && opened->channels != 2) {
    return tl::make_unexpected(std::string(kChannelsText));
  }
  WaveformBins bins(opened->channels);
  for (;;) {
    if (cancel.is_raised()) return tl::make_unexpected(std::string(kPreviewCancelledText));
    auto packet = media_io::decode_next_packet(*opened);
    if (!packet) return tl::make_unexpected(packet.error().to_string());
    if (!packet->has_value()) break;
    auto added = bins.add_interleaved(**packet);
    if (!added) return tl::make_unexpected(std::string(added.error()));
  }
  // The last bin is usually partial and would be lost without this flush.
  bins.flush();
  // A file that decodes to no frames is an error and does not produce an empty preview.
  if (bins.decoded_frames() == 0) return tl::make_unexpected(std::string(kNoSamplesText));
  WaveformPreview preview;
  preview.sample_rate = opened->sample_rate;
  preview.channels = bins.channels();
  preview.decoded_frames = bins.decoded_frames();
  preview.frames_per_bin = bins.frames_per_bin();
  preview.bins = bins.take_bins();
  return preview;
}

}  // namespace

// Hashes the whole content with SHA-256, reading through the descriptor opened by
// open_for_hashing. Cancellation is checked before each read. A read interrupted by a signal is
// retried, and any other read error ends the pass.
tl::expected<std::string, std::string> fingerprint_file(const std::filesystem::path& path,
                                                        const CancelFlag& cancel) {
  auto file = open_for_hashing(path);
  if (!file) return tl::make_unexpected(std::move(file.error()));
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    // A context that fails to be created or initialised is reported as an out-of-memory error.
    return tl::make_unexpected(os_error_text(ENOMEM));
  }
  std::vector<unsigned char> buffer(kHashReadBytes);
  for (;;) {
    if (cancel.is_raised()) return tl::make_unexpected(std::string(kPreviewCancelledText));
    const ssize_t n = ::read(file->get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  // DigestFinal sets `size` to the real digest length, which is 32 for SHA-256, so only those
  // bytes are turned into hex.
  EVP_DigestFinal_ex(context.get(), digest.data(), &size);
  return hex_digest(digest.data(), size);
}

// The steps run in a fixed order. Cancellation is checked first. A path whose look is Unanswered
// is refused before anything opens it. The first hash must equal the requested fingerprint, or the
// file changed after the request. A cache hit then returns without decoding. After a decode, a
// second hash must equal the first, so content that changed during the decode is neither returned
// nor stored.
tl::expected<WaveformPreview, std::string> build_waveform_preview(const std::filesystem::path& path,
                                                                  std::string_view fingerprint,
                                                                  const CancelFlag& cancel,
                                                                  const cache::CacheDb* cache,
                                                                  const PreviewHooks& hooks) {
  if (cancel.is_raised()) return tl::make_unexpected(std::string(kPreviewCancelledText));
  if (FileLooks().look(path.native()).kind == FileLook::Kind::Unanswered) {
    return tl::make_unexpected(share_silent_error(path).to_string());
  }
  auto first = fingerprint_file(path, cancel);
  if (!first) return tl::make_unexpected(std::move(first.error()));
  if (*first != fingerprint) return tl::make_unexpected(std::string(kFileChangedText));
  if (cache != nullptr) {
    if (auto hit = cached_preview(*cache, *first)) return std::move(*hit);
  }
  auto preview = decode_preview(path, cancel);
  if (!preview) return preview;
  // The hook runs between the decode and the second hash, the window that the second hash guards.
  if (hooks.after_decode) hooks.after_decode();
  auto second = fingerprint_file(path, cancel);
  if (!second) return tl::make_unexpected(std::move(second.error()));
  if (*second != *first) return tl::make_unexpected(std::string(kChangedDuringPreviewText));
  // The fingerprint is attached only once both hashes agree, so a stored row always names content
  // that hashed the same before and after the decode.
  preview->fingerprint = std::move(*first);
  if (cache != nullptr) store_preview(*cache, *preview);
  return preview;
}

using Built = tl::expected<WaveformPreview, std::string>;

// The job holds the shutdown registration in a local declared first, so it is released after
// everything else here. `run_lock` lets one build run at a time, and a poisoned lock gives an
// error without building.
tl::expected<WaveformPreview, std::string> run_preview_job(
    const std::filesystem::path& path, const std::string& fingerprint, const CancelFlag& cancel,
    std::optional<cache::CacheDb> cache, std::shared_ptr<PoisonLock> run_lock, WorkerGuard guard,
    const PreviewHooks& hooks) {
  WorkerGuard registration = std::move(guard);  // released when this function ends, last
  tl::expected<WaveformPreview, std::string> result;
  {
    auto turn = run_lock->lock();  // one preview at a time
    if (turn.poisoned()) {
      result = tl::make_unexpected(std::string(kPoisonedLockText));
    } else {
      // A read that waits on a share gone silent is left behind once the preview is cancelled
      // (by the page, a newer preview or the close): the close never waits on it.
      auto built = unless_let_go<Built>(
          [path, fingerprint, cancel, cache = std::move(cache), hooks] {
            // The closure holds its own copies of the path, fingerprint, flag and hooks, and takes
            // the cache by move, so whatever it needs stays owned by the closure if it is left
            // behind. A missing cache becomes a null pointer.
            return build_waveform_preview(path, fingerprint, cancel, cache ? &*cache : nullptr,
                                          hooks);
          },
          [&cancel] { return cancel.is_raised(); });
      // An empty result means unless_let_go gave up on the build once cancellation was raised, and
      // that is reported as cancelled.
      result = built ? std::move(*built) : tl::make_unexpected(std::string(kPreviewCancelledText));
    }
  }
  return result;
}

// The keys are camelCase. The fingerprint goes through the JSON string writer, and the bins use
// the same text form that the cache stores.
std::string waveform_preview_json(const WaveformPreview& preview) {
  std::string out = fmt::format("{{\"schemaVersion\":{},\"fingerprint\":", preview.schema_version);
  audio_core::write_json_string(out, preview.fingerprint);
  out += fmt::format(",\"sampleRate\":{},\"channels\":{},\"decodedFrames\":{},\"framesPerBin\":{}",
                     preview.sample_rate, preview.channels, preview.decoded_frames,
                     preview.frames_per_bin);
  out += ",\"bins\":";
  out += write_bins_text(preview.bins);
  out.push_back('}');
  return out;
}

// A preview is refused while a batch job is active or when the fingerprint is not in hash form. A
// newer request cancels the preview that is still active and takes its place, and only then is the
// task registered with shutdown.
tl::expected<AdmittedPreview, std::string> admit_preview(AppState& app, PreviewState& preview,
                                                         std::string_view fingerprint,
                                                         std::string request_id) {
  {
    auto job_active = app.job_active.lock();
    if (job_active.poisoned()) return tl::make_unexpected(std::string(kPoisonedLockText));
    if (*job_active) return tl::make_unexpected(std::string(kBatchOpenText));
  }
  if (!is_fingerprint_form(fingerprint)) {
    return tl::make_unexpected(std::string(kFingerprintRequiredText));
  }
  CancelFlag cancel;
  {
    auto active = preview.active.lock();
    if (active.poisoned()) return tl::make_unexpected(std::string(kPoisonedLockText));
    if (active->has_value()) (*active)->cancel.raise();
    *active = ActivePreview{std::move(request_id), cancel};
  }
  auto guard = app.shutdown->register_task();
  if (!guard) return tl::make_unexpected(std::move(guard.error()));
  return AdmittedPreview{std::move(cancel), std::move(*guard)};
}

void cancel_preview_request(PreviewState& preview, std::string_view request_id) {
  auto active = preview.active.lock();
  if (active.poisoned() || !active->has_value()) return;
  // Matching the request id means that a cancel aimed at a preview which was already replaced
  // leaves the newer one running.
  if ((*active)->request_id == request_id) (*active)->cancel.raise();
}

}  // namespace corvantis::desktop
