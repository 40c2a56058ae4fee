#pragma once

// The merge of MP4 metadata: which iTunes-style items of an output's movie box are
// kept or dropped, which items of the source's movie box are added, and the carrying
// over of QuickTime-style ("mdta" keys) metadata. Works on in-memory moov boxes only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mp4/mp4_boxes.hpp"

namespace corvantis::media_io {

// The identity of a freeform ("----") item: its mean and name texts.
struct FreeformKey {
  std::string mean;
  std::string name;
  bool operator==(const FreeformKey&) const = default;
  auto operator<=>(const FreeformKey&) const = default;
};

// One entry of a "keys" box.
struct MdtaKeyEntry {
  std::uint32_t index = 0;  // 1-based position in "keys"
  std::string name;         // the key value as UTF-8 text
  Mp4Bytes raw;             // the whole entry
};

// The new destination moov: the destination's items (ReplayGain items dropped when
// `neutralize`), then the source's items whose key the destination lacks. Returns the
// destination unchanged when there is nothing to add or drop.
Result<Mp4Bytes> merge_ilst_metadata(Mp4ByteView source_moov, Mp4ByteView destination_moov,
                                     bool neutralize);

// A complete "meta" box carrying the source's QuickTime-style metadata, or none when
// the source has no such metadata worth carrying.
Result<std::optional<Mp4Bytes>> build_mdta_meta_box(Mp4ByteView source_moov, bool neutralize);

// The handler type of the first "hdlr" child of the "meta" box `meta` in `buffer`.
Result<std::optional<Mp4BoxType>> read_meta_handler(Mp4ByteView buffer, const Mp4BoxHeader& meta);

// The mean and name of a freeform item (`item` holds exactly the item's box); a missing
// one is the empty text.
Result<FreeformKey> read_freeform_key(Mp4ByteView item, std::uint64_t header_length);

// The text of a "mean" or "name" box (`box` holds exactly the box), when it has room
// for its version and flags.
std::optional<std::string> read_freeform_text(Mp4ByteView box, std::uint64_t header_length);

// The 33-byte "hdlr" box of a new iTunes-style "meta" (handler "mdir", empty name).
Mp4Bytes build_mdir_hdlr_box();

}  // namespace corvantis::media_io
