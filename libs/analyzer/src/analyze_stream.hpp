#pragma once

// The analysis of a file with a hook after every packet, so that tests can act mid-stream.

#include <atomic>
#include <filesystem>
#include <functional>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/analyzer/error.hpp"
#include "corvantis/audio_core/analysis_result.hpp"

namespace corvantis::analyzer::detail {

// analyze_file_counted, calling `after_packet` (when set) after each packet is fed.
Result<CountedAnalysis> analyze_file_observed(const std::filesystem::path& path,
                                              const std::atomic<bool>* cancel,
                                              const std::function<void()>& after_packet,
                                              bool decode_ahead = true);

}  // namespace corvantis::analyzer::detail
