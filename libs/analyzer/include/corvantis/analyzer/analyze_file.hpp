#pragma once

#include <atomic>
#include <filesystem>

#include "corvantis/analyzer/error.hpp"
#include "corvantis/audio_core/analysis_result.hpp"

namespace corvantis::analyzer {

// Measures one audio file: decodes its selected track packet by packet into a
// LoudnessMeter and returns the analysis with the file's fingerprint.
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

}  // namespace corvantis::analyzer
