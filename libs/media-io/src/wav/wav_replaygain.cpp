#include "wav/wav_replaygain.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

#include "mp4/mp4_merge.hpp"

namespace corvantis::media_io::detail {
namespace {

std::string_view text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_replaygain_frame(const TagLib::ID3v2::Frame& frame) {
  const TagLib::ByteVector id = frame.frameID();
  if (id == "RVA2" || id == "RGAD") return true;
  if (id != "TXXX") return false;
  const auto* text = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(&frame);
  return text != nullptr && contains_replaygain(text->description().to8Bit(true));
}

std::uint32_t read_u32le(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

std::optional<std::vector<std::byte>> id3_chunk_without_replaygain(
    std::span<const std::byte> body) {
  if (body.size() < 10 || text_of(body.first(3)) != "ID3") return std::nullopt;
  TagLib::ByteVector data(reinterpret_cast<const char*>(body.data()),
                          static_cast<unsigned int>(body.size()));
  TagLib::ByteVectorStream stream(data);
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  TagLib::ID3v2::Tag* tag = file.isValid() ? file.ID3v2Tag() : nullptr;
  if (tag == nullptr || tag->header() == nullptr) return std::nullopt;

  std::vector<TagLib::ID3v2::Frame*> dropped;
  for (auto* frame : tag->frameList()) {
    if (is_replaygain_frame(*frame)) dropped.push_back(frame);
  }
  if (dropped.empty()) return std::nullopt;
  const auto version = tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
  const std::uint64_t old_size = tag->header()->completeTagSize();
  for (auto* frame : dropped) tag->removeFrame(frame, true);
  const TagLib::ByteVector rendered = tag->render(version);

  std::vector<std::byte> out(reinterpret_cast<const std::byte*>(rendered.data()),
                             reinterpret_cast<const std::byte*>(rendered.data()) + rendered.size());
  // Whatever followed the tag inside the chunk stays.
  if (old_size < body.size()) out.insert(out.end(), body.begin() + old_size, body.end());
  return out;
}

std::optional<std::vector<std::byte>> info_list_without_replaygain(
    std::span<const std::byte> body) {
  if (body.size() < 4 || text_of(body.first(4)) != "INFO") return std::nullopt;
  std::vector<std::byte> out(body.begin(), body.begin() + 4);
  bool dropped = false;
  std::size_t at = 4;
  while (body.size() - at >= 8) {
    const std::uint32_t size = read_u32le(body, at + 4);
    if (size > body.size() - at - 8) break;
    const std::size_t end = std::min(at + 8 + size + size % 2, body.size());
    const auto entry = body.subspan(at, end - at);
    if (contains_replaygain(text_of(entry.first(4))) ||
        contains_replaygain(text_of(body.subspan(at + 8, size)))) {
      dropped = true;
    } else {
      out.insert(out.end(), entry.begin(), entry.end());
    }
    at = end;
  }
  if (!dropped) return std::nullopt;
  // Bytes the walk could not read as entries stay as they were.
  out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  if (out.size() == 4) out.clear();
  return out;
}

}  // namespace corvantis::media_io::detail
