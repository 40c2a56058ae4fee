#pragma once

// Finding the ffmpeg executable and the AAC encoder it offers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvantis/media_io/track_info.hpp"

namespace corvantis::media_io {

// The ffmpeg executable to use, first match wins: CORVANTIS_FFMPEG_PATH (returned as it
// is), "ffmpeg" in the folder of the running executable, then each PATH entry joined with
// "ffmpeg". Only existing regular files (links followed) that may be executed count.
// Reads the environment and the file system on every call.
std::optional<std::filesystem::path> find_ffmpeg();

// Longest wait for the encoder probe's answer.
inline constexpr std::chrono::milliseconds kAacProbeTimeout{5000};

// The AAC encoder to try first with that executable: "libfdk_aac", "aac_at" or "aac_mf"
// when its encoder list offers it (in that order of preference), else "aac". Probed once
// per canonical executable path for the life of the process, failures included; never fails.
// A probe that has not answered within kAacProbeTimeout counts as failed. `cancel`, when
// given, is read every 50 ms during the probe; a raised flag ends it with "aac", which is
// then not remembered. Either way ffmpeg is killed with its process group before the call
// returns; the probe runs on the caller's thread.
std::string detect_aac_encoder(const std::filesystem::path& ffmpeg,
                               const std::atomic<bool>* cancel = nullptr);

// The detected AAC encoder narrowed for one output: "aac_mf" only at 48000 or 44100 Hz
// with at most 2 channels, "aac" in its place otherwise.
std::string narrow_aac_encoder(std::string_view detected, std::uint32_t sample_rate,
                               std::uint16_t channels);

// "-c:a" <encoder> ["-aac_tns" "0" "-aac_pns" "0" for the native "aac"] "-b:a" <rate>: the
// ladder step nearest the source rate (ties go up), 256000 when the rate is unknown or 0.
std::vector<std::string> aac_encoder_args(std::string_view encoder,
                                          std::optional<std::uint64_t> source_bitrate_bps);

// libmp3lame arguments: a VBR quality for VBR sources, else the nearest constant rate.
std::vector<std::string> mp3_encoder_args(const TrackInfo& info);

namespace detail {

// find_ffmpeg over given inputs: the environment variable's raw value, the folder of the
// running executable and PATH's raw value (each none when unavailable).
std::optional<std::filesystem::path> find_ffmpeg_in(
    const std::optional<std::string>& env_value,
    const std::optional<std::filesystem::path>& executable_folder,
    const std::optional<std::string>& path_value);

// detect_aac_encoder with the probe's bound given.
std::string detect_aac_encoder_within(const std::filesystem::path& ffmpeg,
                                      const std::atomic<bool>* cancel,
                                      std::chrono::milliseconds timeout);

// The answer of detect_aac_encoder for the standard output of "ffmpeg -encoders".
std::string aac_encoder_from_listing(std::string_view listing);

}  // namespace detail

}  // namespace corvantis::media_io
