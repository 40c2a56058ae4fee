#pragma once

// A row of the converted-outputs record: one output file that processing wrote.

#include <cstdint>
#include <optional>
#include <string>

namespace corvantis::cache {

struct ConvertedOutput {
  std::string output_path;
  std::string normalized_output_path;
  std::string source_path;
  std::string normalized_source_path;
  std::string source_fingerprint;
  std::string output_fingerprint;
  double target_lufs = 0.0;
  double ceiling_dbtp = 0.0;
  std::string mode;  // "PreserveDynamics" or "MatchTarget"
  double applied_gain_db = 0.0;
  std::optional<double> measured_output_lufs;
  std::optional<double> measured_output_dbtp;
  std::int64_t created_at_utc = 0;
  // The size in bytes of the output as it was committed; none while the commit has not been
  // seen (the row is written just before it) and in rows written before sizes were kept.
  std::optional<std::int64_t> output_size_bytes;

  bool operator==(const ConvertedOutput&) const = default;
};

// A source as the record is asked about it: a path, matched against the stored path and the
// stored display path, and the fingerprint the source had when its outputs were made.
struct ConvertedSourceKey {
  std::string source_path;
  std::string source_fingerprint;
};

}  // namespace corvantis::cache
