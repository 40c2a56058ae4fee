#pragma once
// What the development programs that time one track's processing share: the processor seconds
// of the process and of the encoders it ran, and their command lines.

#include <sys/resource.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "corvantis/audio_core/processing_plan.hpp"

namespace corvantis::tools {

// Processor seconds spent so far by this process and by the children it waited for (the
// encoders), user and system.
inline double cpu_seconds() {
  const auto seconds_of = [](const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  rusage self{};
  rusage children{};
  if (::getrusage(RUSAGE_SELF, &self) != 0 || ::getrusage(RUSAGE_CHILDREN, &children) != 0) {
    return 0.0;
  }
  return seconds_of(self) + seconds_of(children);
}

// `text` as a number, when it is one and nothing else.
inline std::optional<double> parse_number(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A command line "--target LUFS --ceiling DBTP --mode PreserveDynamics|MatchTarget [--warm]
// SRC DEST" (--warm only where `warm_allowed`).
struct TrackArguments {
  double target_lufs = 0.0;
  double ceiling_dbtp = 0.0;
  audio_core::ProcessingMode mode = audio_core::ProcessingMode::PreserveDynamics;
  bool warm = false;
  std::string_view source;
  std::string_view destination;
};

// The arguments, none when they are not such a command line.
inline std::optional<TrackArguments> parse_track_arguments(
    const std::vector<std::string_view>& args, bool warm_allowed) {
  std::optional<double> target;
  std::optional<double> ceiling;
  std::optional<audio_core::ProcessingMode> mode;
  TrackArguments parsed;
  std::vector<std::string_view> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--target" && has_value) {
      if (!(target = parse_number(args[++i]))) return std::nullopt;
    } else if (arg == "--ceiling" && has_value) {
      if (!(ceiling = parse_number(args[++i]))) return std::nullopt;
    } else if (arg == "--mode" && has_value) {
      const std::string_view name = args[++i];
      if (name == "PreserveDynamics") {
        mode = audio_core::ProcessingMode::PreserveDynamics;
      } else if (name == "MatchTarget") {
        mode = audio_core::ProcessingMode::MatchTarget;
      } else {
        return std::nullopt;
      }
    } else if (arg == "--warm" && warm_allowed) {
      parsed.warm = true;
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      files.push_back(arg);
    }
  }
  if (!target || !ceiling || !mode || files.size() != 2) return std::nullopt;
  parsed.target_lufs = *target;
  parsed.ceiling_dbtp = *ceiling;
  parsed.mode = *mode;
  parsed.source = files[0];
  parsed.destination = files[1];
  return parsed;
}

}  // namespace corvantis::tools
