/*
 * Holds the value rules behind the tag reader: cleaning and number parsing of tag values, folding
 * a TagRevision's items and pictures into a MetadataSummary, choosing one cover across revisions,
 * and judging whether an output's summary kept a source's tags. apply_tags_to_summary runs
 * clean_tag_value on every item, then the parse_tag_* readers on numeric fields, and overwrites
 * fields, so the revision applied last wins. pick_cover_image is called once per revision, with
 * one selection carried across the calls. compare_tags works only on two finished summaries and
 * grades the difference as critical loss, non-critical omissions or preserved.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "corvantis/audio_core/paths.hpp"
#include "corvantis/audio_core/text.hpp"
#include "corvantis/media_io/error.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/tags.hpp"
#include "tags/tag_rules.hpp"

namespace corvantis::media_io {

using audio_core::MetadataSummary;

// A kind outside both cases falls through to the bare message.
std::string MetadataError::to_string() const {
  switch (kind_) {
    case Kind::Io:
      return "I/O error: " + message_;
    case Kind::Parse:
      return "Metadata parse error: " + message_;
  }
  return message_;
}

MetadataError MetadataError::io(std::error_code code) {
  return {Kind::Io, system_error_text(code)};
}

namespace {

using audio_core::decode_utf8;
using Character = audio_core::Utf8Character;

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Empty text is not all digits, so an empty or sign-only value fails through this check.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return audio_core::ascii_lowercase(a) == audio_core::ascii_lowercase(b);
}

// Digits with an optional fraction, or a fraction alone; then an optional exponent.
bool is_decimal_number(std::string_view text) {
  // Digits are counted on both sides of the point, so "5." and ".5" pass but "." does not; an
  // exponent needs at least one digit after its optional sign, so "1e" and "1e+" fail. The caller
  // strips a leading sign first.
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!all_digits(text.substr(i))) return false;
    return true;
  }
  return i == text.size();
}

// Keeps empty parts and their order: "" gives one empty part, and "a;b" gives {"a", "b"}. The
// views point into list.
std::vector<std::string_view> split_hashes(std::string_view list) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = list.find(';', start);
    parts.push_back(list.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A field counts as lost when the source has it and the output lacks it or holds a different
// value; a field the source lacks never counts.
template <typename T>
bool lost(const std::optional<T>& source, const std::optional<T>& output) {
  return source.has_value() && (!output.has_value() || *output != *source);
}

}  // namespace

// NULs go first, so "Title \0\0" loses its NULs and then its trailing space, giving "Title".
std::string clean_tag_value(std::string_view value) {
  while (!value.empty() && value.front() == '\0') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  const std::vector<Character> characters = decode_utf8(value);
  // Bytes that do not decode have no code point, so they count as content and are never trimmed.
  auto blank = [](const Character& c) { return c.code_point && is_white_space(*c.code_point); };
  std::size_t first = 0;
  std::size_t last = characters.size();
  while (first < last && blank(characters[first])) ++first;
  while (last > first && blank(characters[last - 1])) --last;
  // A value that is all white space comes back empty, and apply_tags_to_summary then skips it.
  if (first == last) return {};
  // Offsets are byte positions in value, so the result is an exact byte slice of the input.
  const std::size_t begin = characters[first].offset;
  const std::size_t end = characters[last - 1].offset + characters[last - 1].size;
  return std::string(value.substr(begin, end - begin));
}

std::optional<std::int32_t> parse_tag_year(std::string_view text) {
  const std::vector<Character> characters = decode_utf8(text);
  // Only the first four characters count, so "2019-05-01" reads as 2019; cutting at a character's
  // offset keeps a multibyte character whole.
  if (characters.size() > 4) text = text.substr(0, characters[4].offset);
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (!all_digits(digits)) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // text is non-empty here because digits passed all_digits; the sign is read from the cut text.
  return text.front() == '-' ? -value : value;
}

std::optional<std::uint32_t> parse_tag_unsigned(std::string_view text) {
  // Only '+' is accepted; a '-' fails all_digits, so a negative value gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow such as "4294967296" comes back from from_chars as an error and gives no value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_tag_decimal(std::string_view text) {
  // The sign is removed by hand because from_chars rejects a leading '+'; it is applied again at
  // the end.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // These names match in any ASCII case; a sign before "nan" is dropped.
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Only plain decimal notation reaches from_chars.
  if (!is_decimal_number(text)) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On overflow from_chars still points past the matched number, so this check passes and the
  // range branch below runs.
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Beyond the range of doubles: infinity or zero, as the usual decimal reading gives.
    const auto exponent = text.find_first_of("eE");
    // A '-' after the exponent mark means a negative exponent, so "1e-400" becomes 0 and "1e400"
    // becomes infinity.
    const bool tiny = exponent != std::string_view::npos && text.find('-', exponent) != text.npos;
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Longer than a screen: one branch per summary field, in the summary's order.
void apply_tags_to_summary(MetadataSummary& summary, const TagRevision& revision) {
  // Each accepted value overwrites its field, so the last usable value wins within a revision and
  // across revisions.
  for (const TagItem& item : revision.items) {
    const std::string value = clean_tag_value(item.value);
    // A value that cleans to nothing never clears or replaces a field.
    if (value.empty()) continue;
    // Lowercased so that the substring check and the raw-key check match in any case.
    const std::string raw_key = audio_core::ascii_lowercase(item.raw_key);
    // ReplayGain tags count in every tag format, whether or not the reader knows the key.
    if (raw_key.find("replaygain") != std::string::npos) summary.has_existing_replay_gain = true;
    if (item.standard_key) {
      switch (*item.standard_key) {
        case StandardTagKey::TrackTitle:
          summary.title = value;
          break;
        case StandardTagKey::Artist:
          summary.artist = value;
          break;
        case StandardTagKey::Album:
          summary.album = value;
          break;
        case StandardTagKey::AlbumArtist:
          summary.album_artist = value;
          break;
        case StandardTagKey::Genre:
          summary.genre = value;
          break;
        case StandardTagKey::Comment:
          summary.comment = value;
          break;
        case StandardTagKey::Date:
        case StandardTagKey::ReleaseDate:
          // A value that does not parse leaves the earlier year in place; the numeric fields below
          // behave the same way.
          if (auto year = parse_tag_year(value)) summary.year = year;
          break;
        case StandardTagKey::TrackNumber:
          if (auto number = parse_tag_unsigned(value)) summary.track_number = number;
          break;
        case StandardTagKey::TrackTotal:
          if (auto number = parse_tag_unsigned(value)) summary.total_tracks = number;
          break;
        case StandardTagKey::DiscNumber:
          if (auto number = parse_tag_unsigned(value)) summary.disc_number = number;
          break;
        case StandardTagKey::Bpm:
          if (auto bpm = parse_tag_decimal(value)) summary.bpm = bpm;
          break;
        case StandardTagKey::ReplayGainTrackGain:
        case StandardTagKey::ReplayGainTrackPeak:
        case StandardTagKey::ReplayGainAlbumGain:
        case StandardTagKey::ReplayGainAlbumPeak:
          summary.has_existing_replay_gain = true;
          break;
        case StandardTagKey::Other:
          break;
      }
      // Items with any standard key, Other included, skip the raw-key check below.
      continue;
    }
    // A raw key such as "INITIALKEY" arrives here lowercased as "initialkey".
    if (raw_key == "key" || raw_key == "initialkey") summary.key = value;
  }
  // A revision without pictures leaves an earlier revision's cover fields alone, while one with
  // pictures replaces the whole hash list.
  if (!revision.pictures.empty()) {
    std::string hashes;
    for (const TagPicture& picture : revision.pictures) {
      if (!hashes.empty()) hashes += ';';
      // Two pictures give "h1;h2" in picture order, which compare_tags splits back apart.
      hashes += sha256_hex(picture.data);
    }
    summary.has_cover_art = true;
    summary.artwork_hash = std::move(hashes);
  }
}

std::optional<std::string> detect_image_mime_type(std::string_view data) {
  // Only leading signature bytes are checked, and data too short for a signature matches nothing.
  if (data.size() >= 8 && data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
    return "image/png";
  }
  if (data.size() >= 3 && data.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
  // The four bytes between the two markers are not compared.
  if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return std::nullopt;
}

void pick_cover_image(std::optional<CoverSelection>& selection,
                      const std::vector<TagPicture>& pictures) {
  for (const TagPicture& picture : pictures) {
    auto mime_type = detect_image_mime_type(picture.data);
    // Pictures in an undetected format are skipped, and so are pictures larger than
    // kMaxCoverImageBytes.
    if (!mime_type) continue;
    if (picture.data.empty() || picture.data.size() > kMaxCoverImageBytes) continue;
    // The first usable picture is kept. A later picture replaces it only when the later one is a
    // front cover and the kept one is not, so among front covers the first one wins.
    if (!selection) {
      selection =
          CoverSelection{CoverImage{std::move(*mime_type), picture.data}, picture.front_cover};
    } else if (picture.front_cover && !selection->front_cover) {
      *selection = CoverSelection{CoverImage{std::move(*mime_type), picture.data}, true};
    }
  }
}

TagComparison compare_tags(const MetadataSummary& source, const MetadataSummary& output,
                           bool neutralize) {
  // Losing the title, artist or album returns CriticalLoss before any other field is checked.
  const bool critical = lost(source.title, output.title) || lost(source.artist, output.artist) ||
                        lost(source.album, output.album);
  if (critical) return TagComparison::CriticalLoss;

  bool non_critical = lost(source.album_artist, output.album_artist) ||
                      lost(source.genre, output.genre) || lost(source.comment, output.comment) ||
                      lost(source.key, output.key) || lost(source.year, output.year) ||
                      lost(source.track_number, output.track_number) ||
                      lost(source.total_tracks, output.total_tracks) ||
                      lost(source.disc_number, output.disc_number);
  // BPM counts as kept within 0.01, so 120.0 against 120.005 passes while 120.0 against 120.02
  // does not.
  if (source.bpm && (!output.bpm || std::fabs(*source.bpm - *output.bpm) > 0.01)) {
    non_critical = true;
  }
  // Cover art is judged only when the source has it: the output needs cover art, both hash lists,
  // and the same hashes in the same number and order.
  if (source.has_cover_art) {
    if (!output.has_cover_art) {
      non_critical = true;
    } else if (!source.artwork_hash || !output.artwork_hash) {
      non_critical = true;
    } else if (split_hashes(*source.artwork_hash) != split_hashes(*output.artwork_hash)) {
      non_critical = true;
    }
  }
  // With neutralize set, the output may drop ReplayGain; otherwise dropping it counts as a
  // non-critical omission.
  const bool replay_gain_lost =
      !neutralize && source.has_existing_replay_gain && !output.has_existing_replay_gain;
  if (non_critical || replay_gain_lost) return TagComparison::NonCriticalOmissions;
  return TagComparison::Preserved;
}

}  // namespace corvantis::media_io
