/*
 * Measures a written file through the analyzer's counted analysis, passing its result on unchanged
 * and converting any analyzer failure into a processor error.
 */
#include "measure_output.hpp"

#include <utility>

namespace corvantis::processor::detail {

Result<MeasuredOutput> measure_output(const std::filesystem::path& path,
                                      const std::atomic<bool>* cancel, bool decode_ahead,
                                      const std::function<void()>& after_packet) {
  auto measured = analyzer::analyze_file_counted(path, cancel, decode_ahead, after_packet);
  if (!measured) {
    // Callers see only ProcessorError; its from_analyzer maps the analyzer's error.
    return tl::make_unexpected(ProcessorError::from_analyzer(std::move(measured.error())));
  }
  return std::move(*measured);
}

}  // namespace corvantis::processor::detail
