#pragma once

// Test material for the "Load Test Fixtures" action: the five prepared files of a fixture
// folder when one is found, otherwise five short synthesised WAV tracks kept in the
// application's local data folder.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "corvantis/desktop/platform.hpp"

namespace corvantis::desktop {

inline constexpr std::array<std::string_view, 5> kPreparedFixtureNames{
    "sine_1khz_minus18dbfs.wav", "dynamic_dance_model.wav", "sine_100hz_0dbfs.wav",
    "sine_1khz_minus18dbfs.mp3", "sine_1khz_minus18dbfs.m4a"};

inline constexpr std::string_view kDemoFixturesFolderName = "demo-fixtures";
inline constexpr std::uint32_t kDemoSampleRate = 44100;
// A file at least this long at a fixture path is kept, whatever it holds.
inline constexpr std::uintmax_t kMinFixtureBytes = 44;

// One synthesised track: a tone and its octave, with a pulse every half second.
struct DemoTrackSpec {
  std::string_view file_name;
  float seconds;
  float frequency_hz;
  float amplitude;
  float pulse_depth;  // 0: no pulse
};

inline constexpr std::array<DemoTrackSpec, 5> kDemoTracks{{
    {"demo_01_deep_house_minus18dbfs.wav", 3.0f, 220.0f, 0.125f, 0.0f},
    {"demo_02_dynamic_dance_model.wav", 4.0f, 110.0f, 0.2f, 1.8f},
    {"demo_03_club_sub_hot_0dbfs.wav", 2.5f, 100.0f, 0.78f, 0.25f},
    {"demo_04_techno_groove_minus11dbfs.wav", 3.0f, 140.0f, 0.32f, 0.8f},
    {"demo_05_ambient_headroom.wav", 3.0f, 440.0f, 0.09f, 0.0f},
}};

// The interleaved stereo samples of one track at kDemoSampleRate, computed in single
// precision in a fixed order so every build gives the same file.
std::vector<float> synthesize_demo_samples(const DemoTrackSpec& spec);

// The five demo track paths (display form): a prepared fixture folder's, or the
// synthesised ones, written where missing or shorter than kMinFixtureBytes. The error is
// the page's text.
tl::expected<std::vector<std::string>, std::string> resolve_demo_fixture_paths(const Paths& paths);

}  // namespace corvantis::desktop
