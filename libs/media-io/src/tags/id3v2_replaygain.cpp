#include "tags/id3v2_replaygain.hpp"

#include <cstdint>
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

}  // namespace

std::optional<std::vector<std::byte>> id3v2_tag_without_replaygain(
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
  // Whatever followed the tag stays.
  if (old_size < body.size()) out.insert(out.end(), body.begin() + old_size, body.end());
  return out;
}

}  // namespace corvantis::media_io::detail
