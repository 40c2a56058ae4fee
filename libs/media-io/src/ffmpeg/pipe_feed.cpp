// The writer thread of an ffmpeg encode: the samples an attempt feeds, slice by slice, into
// ffmpeg's standard input.

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <vector>

#include "corvantis/media_io/flac_samples.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "ffmpeg/ffmpeg_encode.hpp"

namespace corvantis::media_io::detail {
namespace {

// Reads samples made on demand from `start` to their end, into `slice` and no further: their
// producer learns what it reports of them (their count, what was done to them) only from a
// read that reached their end, also when the output leaves their last ones out.
void read_past_range(const SampleSource& samples, std::size_t start, std::span<float> slice,
                     const std::atomic<bool>& stop) {
  if (samples.streamed == nullptr || !samples.streamed->made_on_demand() || slice.empty()) return;
  while (!stop.load(std::memory_order_relaxed)) {
    const std::size_t read = samples.streamed->read(start, slice, stop);
    if (read == 0) return;
    start += read;
  }
}

// Walks the samples an encoder is fed, one slice at a time: the silent lead-in, then the
// pieces in order (a pause as silence); all of the samples when they end before the first
// piece. Counts those fed from the end of the heard ones on.
class FedSlices {
 public:
  FedSlices(const SampleSource& samples, std::size_t slice_samples)
      : samples_(samples),
        pieces_(samples.pieces),
        slice_samples_(slice_samples),
        slice_(samples.streamed != nullptr ? slice_samples : 0),
        silence_(any_silence(samples) ? slice_samples : 0, 0.0f),
        silence_left_(samples.lead_in_silence),
        heard_end_(samples.heard_end) {
    enter(0);
  }

  // The next slice; empty at the end (or once `stop` is seen set). `restarted` is set when the
  // samples turned out to end before the first piece, and the slices started again from the
  // first sample.
  std::span<const float> next(const std::atomic<bool>& stop, bool& restarted) {
    restarted = false;
    for (;;) {
      if (silence_left_ > 0) {
        const std::size_t count = std::min(silence_left_, silence_.size());
        silence_left_ -= count;
        return std::span<const float>(silence_).first(count);
      }
      if (piece_ >= pieces_.size() || stop.load(std::memory_order_relaxed)) return {};
      if (pieces_[piece_].silence > 0) {
        silence_left_ = pieces_[piece_].silence;
        enter(piece_ + 1);
        continue;
      }
      std::span<const float> taken = read_next(stop);
      if (taken.empty() && !taken_any_ && piece_ == 0 && start_ > 0 &&
          !stop.load(std::memory_order_relaxed)) {
        pieces_ = {SampleSource::Piece{}};
        heard_end_ = std::numeric_limits<std::size_t>::max();
        start_ = 0;
        enter(0);
        restarted = true;
        taken = read_next(stop);
      }
      if (taken.empty()) {
        enter(piece_ + 1);  // the piece's end, or the samples'
        continue;
      }
      taken_any_ = true;
      const std::size_t next = start_ + taken.size();
      if (next > heard_end_) past_heard_end_ += next - std::max(start_, heard_end_);
      start_ = next;
      return taken;
    }
  }

  // Samples fed so far from the end of the heard ones on.
  std::size_t past_heard_end() const { return past_heard_end_; }

  // Where the next sample would be read from, and room to read samples made on demand into.
  std::size_t position() const { return start_; }
  std::span<float> scratch() { return slice_; }

 private:
  static bool any_silence(const SampleSource& samples) {
    if (samples.lead_in_silence > 0) return true;
    return std::any_of(samples.pieces.begin(), samples.pieces.end(),
                       [](const SampleSource::Piece& piece) { return piece.silence > 0; });
  }

  void enter(std::size_t piece) {
    piece_ = piece;
    if (piece_ < pieces_.size() && pieces_[piece_].silence == 0) {
      start_ = std::max(start_, pieces_[piece_].begin);
    }
  }

  // The next slice of the current piece.
  std::span<const float> read_next(const std::atomic<bool>& stop) {
    const std::size_t end = pieces_[piece_].end;
    const std::size_t wanted = std::min(slice_samples_, end - std::min(end, start_));
    if (wanted == 0) return {};  // the end of the piece
    if (samples_.streamed != nullptr) {
      const std::span<float> into = std::span<float>(slice_).first(wanted);
      return std::span<const float>(slice_).first(samples_.streamed->read(start_, into, stop));
    }
    if (start_ >= samples_.whole.size()) return {};
    return samples_.whole.subspan(start_, std::min(wanted, samples_.whole.size() - start_));
  }

  const SampleSource& samples_;
  std::vector<SampleSource::Piece> pieces_;
  std::size_t slice_samples_;
  std::vector<float> slice_;
  std::vector<float> silence_;
  std::size_t silence_left_;
  std::size_t heard_end_;
  std::size_t piece_ = 0;
  std::size_t start_ = 0;
  std::size_t past_heard_end_ = 0;
  bool taken_any_ = false;
};

}  // namespace

std::error_code feed_ffmpeg_stdin(const SampleSource& samples, UniqueFd input,
                                  const std::atomic<bool>& stop, const EncodeProgress& progress,
                                  std::uint32_t process_id, FedSamples* fed) {
  constexpr std::size_t kSliceSamples = 16384;
  constexpr bool kLittleEndian = std::endian::native == std::endian::little;
  FedSlices slices(samples, kSliceSamples);
  if (fed != nullptr) *fed = {};
  std::vector<std::byte> bytes(kLittleEndian ? 0 : kSliceSamples * 4);
  std::optional<FlacWordConverter> words;
  if (samples.flac.bits != 0) {
    words.emplace(samples.flac.channels, samples.flac.sample_rate, samples.flac.bits);
  }
  std::uint64_t total = 0;
  std::error_code result;
  // Writes the converter's last words to the pipe and hands them on as read back.
  const auto write_words = [&]() -> bool {
    if (words->bytes().empty()) return true;
    if (auto ec = write_all(input.get(), words->bytes())) {
      result = ec;
      return false;
    }
    if (samples.flac.written != nullptr && *samples.flac.written) {
      (*samples.flac.written)(words->as_read_first(), words->as_read());
    }
    total += words->bytes().size();
    if (progress) progress(process_id, total);
    return true;
  };
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) break;
    bool restarted = false;
    const std::span<const float> taken = slices.next(stop, restarted);
    if (restarted && words) words->restart();
    if (taken.empty()) {
      if (words && !stop.load(std::memory_order_relaxed)) {
        words->finish();
        (void)write_words();
      }
      break;
    }
    if (words) {
      words->add(taken);
      if (!write_words()) break;
      continue;
    }
    const std::size_t byte_count = taken.size() * 4;
    std::span<const std::byte> out = std::as_bytes(taken);
    if constexpr (!kLittleEndian) {
      for (std::size_t i = 0; i < taken.size(); ++i) {
        const auto word = std::bit_cast<std::uint32_t>(taken[i]);
        for (int b = 0; b < 4; ++b) {
          bytes[4 * i + b] = static_cast<std::byte>((word >> (8 * b)) & 0xFF);
        }
      }
      out = std::span<const std::byte>(bytes.data(), byte_count);
    }
    if (auto ec = write_all(input.get(), out)) {
      result = ec;
      break;
    }
    total += byte_count;
    if (fed != nullptr) *fed = {fed->samples + taken.size(), slices.past_heard_end()};
    if (progress) progress(process_id, total);
  }
  input.reset();  // end of input for ffmpeg
  if (!result) read_past_range(samples, slices.position(), slices.scratch(), stop);
  return result;
}

}  // namespace corvantis::media_io::detail
