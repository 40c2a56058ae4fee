// A WAV output takes over its WAV source's metadata chunks; when the plan neutralises
// ReplayGain, the old ReplayGain items must not reach the output (a player would apply
// them on top of the new loudness), while every other item does.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/tags.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using audio_core::ProcessingPlan;
using test_support::TempDir;

std::string le32(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}
// Seven bits in each byte, as ID3v2.4 stores sizes.
std::string synchsafe(std::uint32_t value) {
  std::string out(4, '\0');
  // The most significant group comes first: shifts of 21, 14, 7 and 0 each keep 7 bits, so 200
  // gives the bytes 0, 0, 1, 72.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (21 - 7 * i)) & 0x7F);
  return out;
}
std::string id3_frame(const std::string& id, const std::string& body) {
  // Frame header: the ID, the synchsafe body size, then two zero flag bytes.
  return id + synchsafe(static_cast<std::uint32_t>(body.size())) + std::string(2, '\0') + body;
}
std::string txxx(const std::string& description, const std::string& value) {
  // The leading byte 3 marks the text as UTF-8. The description is NUL-terminated and the value
  // follows it.
  return id3_frame("TXXX", std::string(1, '\3') + description + std::string(1, '\0') + value);
}
// An ID3v2.4 tag of `frames`.
std::string id3_tag(const std::string& frames) {
  // Tag header: "ID3", version 4.0, zero flags, then the synchsafe size of the frames, not
  // counting the header.
  return std::string("ID3\4\0\0", 6) + synchsafe(static_cast<std::uint32_t>(frames.size())) +
         frames;
}
std::string riff_chunk(const std::string& id, const std::string& body) {
  // The size field excludes the pad byte that RIFF adds after a body of odd length.
  std::string out = id + le32(static_cast<std::uint32_t>(body.size())) + body;
  if (body.size() % 2 != 0) out.push_back('\0');
  return out;
}
std::string info_entry(const std::string& id, const std::string& text) {
  // The terminating NUL is part of the entry and counted in its size.
  return riff_chunk(id, text + std::string(1, '\0'));
}

// `wav` with `chunks` inserted before its "data" chunk and its RIFF size set again.
std::string with_chunks(std::string wav, const std::string& chunks) {
  // The first occurrence of the bytes "data" is taken to be that chunk's ID.
  const std::size_t data = wav.find("data");
  wav.insert(data, chunks);
  // The RIFF size at offset 4 counts everything after the "RIFF" ID and the size field, hence
  // minus 8.
  const std::string size = le32(static_cast<std::uint32_t>(wav.size() - 8));
  wav.replace(4, 4, size);
  return wav;
}

bool contains(const std::string& bytes, const std::string& text) {
  return bytes.find(text) != std::string::npos;
}

TEST(WavReplayGain, NeutralisedOutputsLeaveOutTheSourcesReplayGainItems) {
  const std::string title = id3_frame("TIT2", std::string(1, '\3') + "Night Drive");
  const std::string rva2 = id3_frame("RVA2", std::string("track\0\1\xF4\x00\0", 10));
  // ReplayGain descriptions in both upper and lower case, plus a RVA2 frame, mixed with a title
  // and a MOOD item that must survive.
  const std::string id3_with_gain =
      id3_tag(title + txxx("REPLAYGAIN_TRACK_GAIN", "-6.20 dB") +
              txxx("replaygain_album_peak", "0.98") + rva2 + txxx("MOOD", "Warm"));
  const std::string id3_without_gain = id3_tag(title + txxx("MOOD", "Warm"));
  // Here ReplayGain sits in the text of a comment entry, and neutralising drops the whole ICMT
  // entry while keeping the others.
  const std::string info_with_gain = "INFO" + info_entry("INAM", "Night Drive") +
                                     info_entry("ICMT", "REPLAYGAIN_TRACK_GAIN=-6.20 dB") +
                                     info_entry("IART", "Test Artist");
  struct Case {
    const char* name;
    std::string chunks;  // inserted before the source's "data" chunk
    bool neutralize;
    std::vector<std::string> kept;     // byte strings the output holds
    std::vector<std::string> dropped;  // byte strings it must not hold
    // True when the output holds the inserted chunks byte for byte: either nothing is neutralised
    // or nothing needed removing. An INFO list holding only ReplayGain leaves no LIST chunk at
    // all.
    bool chunks_copied_verbatim;
  };
  const Case cases[] = {
      {"ID3 chunk, neutralised",
       riff_chunk("ID3 ", id3_with_gain),
       true,
       {"Night Drive", "MOOD", "Warm"},
       {"REPLAYGAIN", "replaygain", "RVA2"},
       false},
      {"ID3 chunk, kept",
       riff_chunk("ID3 ", id3_with_gain),
       false,
       {"REPLAYGAIN", "RVA2"},
       {},
       true},
      {"ID3 chunk without ReplayGain, neutralised",
       riff_chunk("ID3 ", id3_without_gain),
       true,
       {"Night Drive", "MOOD"},
       {},
       true},
      {"LIST/INFO, neutralised",
       riff_chunk("LIST", info_with_gain),
       true,
       {"INAM", "Night Drive", "IART", "Test Artist"},
       {"REPLAYGAIN", "ICMT"},
       false},
      {"LIST/INFO of ReplayGain alone, neutralised",
       riff_chunk("LIST", "INFO" + info_entry("ICMT", "replaygain_track_gain -3 dB")),
       true,
       {},
       {"LIST", "replaygain"},
       false},
      {"LIST/INFO, kept", riff_chunk("LIST", info_with_gain), false, {"REPLAYGAIN"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path plain = dir / "plain.wav";
    ASSERT_TRUE(test_support::make_tone(plain, 0.2, 997.0, -20.0, 44100, 2, {"-b", "16"}));
    const fs::path source = dir / "track.wav";
    // The source is the plain tone with the case's chunks inserted before its audio.
    test_support::write_file(source, with_chunks(test_support::read_file(plain), c.chunks));
    // Taken before processing, so the check at the end can show the source file was left
    // unchanged.
    const auto source_digest = media_io::sha256_file_fingerprint(source);
    ASSERT_TRUE(source_digest.has_value());

    ProcessingPlan plan;
    plan.source_file_id = "file_000000000000";
    plan.target_lufs = -14.0;
    plan.true_peak_ceiling_dbtp = -1.0;
    plan.mode = ProcessingMode::PreserveDynamics;
    plan.requested_gain_db = plan.gain_achievable_without_limiting_db = plan.applied_gain_db = 3.0;
    plan.selected_path = ProcessingPath::PcmRewrite;
    plan.re_encoding_required = true;
    plan.neutralize_replaygain = c.neutralize;
    const fs::path destination = dir.path() / "out" / "track.wav";
    plan.destination_path = destination.string();
    auto result = process_track(plan, source.string());
    ASSERT_THAT(result, test_support::IsOk());

    const std::string output = test_support::read_file(destination);
    for (const auto& text : c.kept) EXPECT_TRUE(contains(output, text)) << text;
    for (const auto& text : c.dropped) EXPECT_FALSE(contains(output, text)) << text;
    // A search for all the inserted bytes at once tells a verbatim copy from a rewritten chunk.
    EXPECT_EQ(contains(output, c.chunks), c.chunks_copied_verbatim);
    // The output's tags as the application reads them: the title is still there.
    auto tags = media_io::read_tags(destination);
    ASSERT_TRUE(tags.has_value());
    // The title is checked only when the source carried one.
    if (contains(c.chunks, "Night Drive")) {
      EXPECT_EQ(tags->title, "Night Drive");
    }
    // Holds even when items were dropped, since removing ReplayGain is not counted as losing
    // metadata.
    EXPECT_TRUE(result->metadata_verified);

    EXPECT_EQ(media_io::sha256_file_fingerprint(source), source_digest);
    // No temporary file may be left in the folder once processing has finished.
    EXPECT_EQ(test_support::temporary_outputs(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace corvantis::processor
