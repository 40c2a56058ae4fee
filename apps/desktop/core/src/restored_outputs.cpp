#include "restored_outputs.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "corvantis/audio_core/enums.hpp"
#include "corvantis/desktop/ordered_pool.hpp"
#include "corvantis/desktop/stored_fingerprints.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

bool is_file_there(const std::string& path, const FileLooks& looks) {
  const FileLook look = looks.look(path);
  return look.found() && look.regular_file;
}

// Whether the record is asked about the query's source at all.
bool is_asked(const OutputQuery& query, const FileLooks& looks) {
  if (query.fingerprint.empty()) return false;
  if (query.read_now) return true;
  return query.saved_output_path && is_file_there(*query.saved_output_path, looks);
}

// Whether the file at the output's path is the output recorded: of the size recorded; for a row
// whose commit was not seen, of the fingerprint recorded (the file is read, once while it stays
// as it is). Anything else at that path is a file in the way.
bool is_output_there(const cache::ConvertedOutput& output, const FileLooks& looks,
                     StoredFingerprints& fingerprints) {
  const FileLook look = looks.look(output.output_path);
  if (!look.found() || !look.regular_file) return false;
  if (output.output_size_bytes) {
    return static_cast<std::uint64_t>(*output.output_size_bytes) == look.state.size_bytes;
  }
  const auto read = fingerprints.fingerprint(look.resolved);
  return read && read->fingerprint == output.output_fingerprint;
}

std::optional<audio_core::CompletedOutputDto> first_output_there(
    const std::string& track_id, const std::vector<cache::ConvertedOutput>& newest_first,
    const FileLooks& looks, StoredFingerprints& fingerprints) {
  for (const cache::ConvertedOutput& output : newest_first) {
    if (!std::isfinite(output.target_lufs) || !std::isfinite(output.ceiling_dbtp)) continue;
    if (!is_output_there(output, looks, fingerprints)) continue;
    return audio_core::CompletedOutputDto{track_id + "-output",
                                          output.output_path,
                                          output.output_fingerprint,
                                          output.source_fingerprint,
                                          output.target_lufs,
                                          output.ceiling_dbtp,
                                          output.mode == "PreserveDynamics"
                                              ? audio_core::ProcessingMode::PreserveDynamics
                                              : audio_core::ProcessingMode::MatchTarget};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::optional<audio_core::CompletedOutputDto>> restored_outputs(
    const cache::CacheDb& cache, const std::vector<OutputQuery>& queries, const FileLooks& looks) {
  std::vector<std::optional<audio_core::CompletedOutputDto>> outputs(queries.size());
  std::vector<cache::ConvertedSourceKey> keys;
  std::vector<std::size_t> asked;  // the query of each key
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (!is_asked(queries[i], looks)) continue;
    keys.push_back({queries[i].source_path, queries[i].fingerprint});
    asked.push_back(i);
  }
  auto found = cache.find_converted_outputs(keys);
  if (!found) return outputs;  // as when nothing is recorded
  StoredFingerprints fingerprints(cache);
  for_each_in_order(
      asked.size(), available_cores(),
      [&](std::size_t k) {
        return first_output_there(queries[asked[k]].track_id, (*found)[k], looks, fingerprints);
      },
      [&](std::size_t k, std::optional<audio_core::CompletedOutputDto>&& output) {
        outputs[asked[k]] = std::move(output);
        return true;
      },
      [] { return false; });
  return outputs;
}

}  // namespace corvantis::desktop
