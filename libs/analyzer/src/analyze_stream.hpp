#pragma once

#include <atomic>
#include <filesystem>
#include <functional>

#include "corvantis/analyzer/error.hpp"
#include "corvantis/audio_core/analysis_result.hpp"

namespace corvantis::analyzer::detail {

// analyze_file, calling `after_packet` (when set) after each packet is fed.
Result<audio_core::AnalysisResult> analyze_file_observed(const std::filesystem::path& path,
                                                         const std::atomic<bool>* cancel,
                                                         const std::function<void()>& after_packet);

}  // namespace corvantis::analyzer::detail
