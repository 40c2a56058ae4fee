#include "measure_output.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "corvantis/analyzer/loudness_meter.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/decode_ahead.hpp"
#include "corvantis/media_io/fingerprint.hpp"

namespace corvantis::processor::detail {
namespace {

using analyzer::AnalyzerError;

bool raised(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

tl::unexpected<ProcessorError> failure(AnalyzerError error) {
  return tl::make_unexpected(ProcessorError::from_analyzer(std::move(error)));
}

}  // namespace

Result<MeasuredOutput> measure_output(const std::filesystem::path& path,
                                      const std::atomic<bool>* cancel) {
  if (raised(cancel)) return failure(AnalyzerError::cancelled());
  auto opened = media_io::open_audio(path);
  if (!opened) return failure(AnalyzerError::media_io(std::move(opened.error())));
  auto meter = analyzer::LoudnessMeter::create(opened->sample_rate, opened->channels);
  if (!meter) return failure(std::move(meter.error()));

  // The file decodes on a thread of its own while this one hashes it and meters.
  media_io::DecodeAhead audio(std::move(*opened));
  auto fingerprint = media_io::sha256_file_fingerprint(path);
  if (!fingerprint) return failure(AnalyzerError::io(fingerprint.error()));

  MeasuredOutput measured;
  measured.channels = audio.channels();
  for (;;) {
    auto packet = audio.next();
    if (!packet) return failure(AnalyzerError::media_io(std::move(packet.error())));
    if (!packet->has_value()) break;
    if (raised(cancel)) return failure(AnalyzerError::cancelled());
    meter->feed_samples(**packet);
    measured.sample_count += (*packet)->size();
  }
  // Samples that are not numbers cannot be measured faithfully.
  if (const std::uint64_t bad = meter->non_finite_sample_count(); bad > 0) {
    return failure(AnalyzerError::analysis(
        bad == 1
            ? std::string("1 decoded sample is not a finite number (NaN or infinity)")
            : fmt::format("{} decoded samples are not finite numbers (NaN or infinity)", bad)));
  }
  measured.analysis = meter->finalize_analysis(*fingerprint);
  return measured;
}

}  // namespace corvantis::processor::detail
