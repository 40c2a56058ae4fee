/*
 * Carries tag metadata from a source MP4 movie box into a destination one; each buffer is a whole
 * "moov" whose 8-byte header sits at offset 0. merge_ilst_metadata finds the udta → meta → ilst
 * chain in both. It keeps the destination's items, adds the source items whose key or type the
 * destination lacks, builds one new ilst and splices it in, growing each parent's 32-bit size by
 * the change. build_mdta_meta_box instead copies the source's QuickTime-style "meta", whose keys
 * box names numbered items, either whole or rebuilt without ReplayGain keys. A neutralize flag
 * drops ReplayGain items in both paths.
 */
#include "mp4/mp4_merge.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "corvantis/audio_core/paths.hpp"
#include "tags/level_items.hpp"

namespace corvantis::media_io {

namespace {

// Freeform items are told apart by their mean and name texts, not by their box type.
constexpr Mp4BoxType kFreeform = mp4_type("----");
// The encoding-tool item is never copied from the source.
constexpr Mp4BoxType kEncodingTool = {0xA9, 't', 'o', 'o'};
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

tl::unexpected<MediaIoError> fail(const char* text) {
  return tl::make_unexpected(MediaIoError::unsupported(text));
}

// Forwards the error of a Result of another value type unchanged.
template <typename T>
tl::unexpected<MediaIoError> pass(Result<T>& result) {
  return tl::make_unexpected(std::move(result.error()));
}

// The header must come from this buffer, so start and end lie inside it.
Mp4ByteView box_bytes(Mp4ByteView buffer, const Mp4BoxHeader& header) {
  return buffer.subspan(header.start, header.end - header.start);
}

void append(Mp4Bytes& out, Mp4ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Calls `visit` for each box of [from, to) in order, stopping after an open-ended box;
// `visit` returns false to stop early.
template <typename Visit>
Result<void> walk_children(Mp4ByteView buffer, std::uint64_t from, std::uint64_t to,
                           Visit&& visit) {
  // A visit error stops the walk and is returned as is.
  std::uint64_t position = from;
  while (position < to) {
    auto header = read_mp4_box_header(buffer, position, to);
    if (!header) return pass(header);
    auto keep_going = visit(*header);
    if (!keep_going) return tl::make_unexpected(std::move(keep_going.error()));
    // A false from the visitor ends the walk cleanly; an open-ended box ends it because it reaches
    // the range's end.
    if (!*keep_going || header->open_ended) break;
    position = header->end;
  }
  return {};
}

// Keys are compared case-insensitively in ASCII, so "iTunSMPB" and "itunsmpb" count as the same
// key.
FreeformKey lowered(FreeformKey key) {
  return {audio_core::ascii_lowercase(key.mean), audio_core::ascii_lowercase(key.name)};
}

// Either half of the key containing the ReplayGain marker is enough.
bool is_replaygain(const FreeformKey& key) {
  return detail::contains_replaygain(key.mean) || detail::contains_replaygain(key.name);
}

// The source's gapless-playback and loudness items describe the source's own encoding
// and level; in a re-encoded, normalised output they would be wrong.
bool describes_source_encoding(const FreeformKey& lowered_key) {
  // Expects an already lowered key.
  return lowered_key.mean == "com.apple.itunes" &&
         (lowered_key.name == "itunsmpb" || lowered_key.name == "itunnorm");
}

// Adds `delta` to the 32-bit size field of the 8-byte-header box at `offset`, whose
// current length is `length`.
Result<void> grow_box(Mp4Bytes& buffer, std::uint64_t offset, std::uint64_t length,
                      std::int64_t delta) {
  // The size is worked out in 64 bits and range-checked by set_box_size. Example: a 100-byte box
  // with delta -20 gets size 80.
  const std::uint64_t size = delta >= 0 ? length + static_cast<std::uint64_t>(delta)
                                        : length - static_cast<std::uint64_t>(-delta);
  return set_box_size(buffer, offset, size);
}

Result<Mp4Bytes> build_itunes_meta(const Mp4Bytes& ilst) {
  // Four zero bytes of version and flags make this the ISO full-box form, followed by the "mdir"
  // handler and then the ilst.
  Mp4Bytes payload(4, 0);
  append(payload, build_mdir_hdlr_box());
  append(payload, ilst);
  return build_mp4_box(mp4_type("meta"), payload);
}

}  // namespace

std::optional<std::string> read_freeform_text(Mp4ByteView box, std::uint64_t header_length) {
  // A mean or name box holds 4 bytes of version and flags before its text, so with an 8-byte
  // header the text starts at byte 12. A box too short for those bytes gives no text.
  if (header_length > kU64Max - 4 || header_length + 4 > box.size()) return std::nullopt;
  const auto text = box.subspan(header_length + 4);
  return audio_core::utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

// A missing or unreadable mean or name leaves that half of the key empty. When a child appears
// twice, the last one wins.
Result<FreeformKey> read_freeform_key(Mp4ByteView item, std::uint64_t header_length) {
  FreeformKey key;
  auto walked = walk_children(
      item, header_length, item.size(), [&](const Mp4BoxHeader& child) -> Result<bool> {
        const bool is_mean = child.box_type == mp4_type("mean");
        if (is_mean || child.box_type == mp4_type("name")) {
          auto text = read_freeform_text(box_bytes(item, child), child.header_length);
          if (text) (is_mean ? key.mean : key.name) = std::move(*text);
        }
        return true;
      });
  if (!walked) return pass(walked);
  return key;
}

Result<std::optional<Mp4BoxType>> read_meta_handler(Mp4ByteView buffer, const Mp4BoxHeader& meta) {
  // Guards the sum of start, header length and up to 4 version bytes against wrapping.
  if (meta.start > kU64Max - meta.header_length - 4) return fail("MP4 meta header overflow");
  const std::uint64_t p = meta.start + meta.header_length + mp4_meta_version_bytes(buffer, meta);
  if (meta.end < p) return fail("Truncated MP4 meta fullbox");
  std::optional<Mp4BoxType> handler;
  auto walked = walk_children(buffer, p, meta.end, [&](const Mp4BoxHeader& child) -> Result<bool> {
    if (child.box_type != mp4_type("hdlr")) return true;
    // The handler type sits 8 bytes into the hdlr payload, after version and flags and the
    // pre_defined field. A hdlr with fewer than 12 payload bytes leaves the handler unset.
    if (child.length() >= child.header_length + 12) {
      Mp4BoxType type{};
      const auto at = child.start + child.header_length + 8;
      std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(at), 4, type.begin());
      handler = type;
    }
    // Only the first hdlr is examined.
    return false;
  });
  if (!walked) return pass(walked);
  return handler;
}

// 33 bytes: an 8-byte header, 8 zero bytes, "mdir", then 13 zero bytes.
Mp4Bytes build_mdir_hdlr_box() {
  Mp4Bytes box;
  mp4_append_be32(box, 33);
  for (char c : std::string_view("hdlr")) box.push_back(static_cast<std::uint8_t>(c));
  box.insert(box.end(), 8, 0);  // version, flags, pre_defined
  for (char c : std::string_view("mdir")) box.push_back(static_cast<std::uint8_t>(c));
  box.insert(box.end(), 13, 0);  // reserved, empty name
  return box;
}

namespace {

// How far a moov's udta → meta → ilst chain goes; a box that is absent is empty, and so
// is every box below it.
struct IlstChain {
  std::optional<Mp4BoxHeader> udta;
  std::optional<Mp4BoxHeader> meta;
  std::optional<Mp4BoxHeader> ilst;
};

// What the chain walk checks and says, which differs between source and destination.
struct IlstChainRules {
  // Set for the source only. An "mdta" meta then yields a chain with no ilst, so none of its items
  // are merged.
  bool skip_mdta_meta = false;  // a QuickTime-style "meta" holds no iTunes-style items
  const char* overflow_text = nullptr;
  const char* truncated_text = nullptr;
};

Result<IlstChain> find_ilst_chain(Mp4ByteView moov, const IlstChainRules& rules) {
  IlstChain chain;
  // The moov's children start right after its 8-byte header.
  auto udta = find_child_box(moov, 8, moov.size(), mp4_type("udta"));
  if (!udta) return pass(udta);
  chain.udta = *udta;
  if (!chain.udta) return chain;
  auto meta = find_child_box(moov, chain.udta->payload_start(), chain.udta->end, mp4_type("meta"));
  if (!meta) return pass(meta);
  chain.meta = *meta;
  if (!chain.meta) return chain;
  if (rules.skip_mdta_meta) {
    auto handler = read_meta_handler(moov, *chain.meta);
    if (!handler) return pass(handler);
    if (*handler == mp4_type("mdta")) return chain;
  }
  const Mp4BoxHeader& m = *chain.meta;
  // The first text is reported when the child offset would wrap, the second when the children
  // would start past the meta's end.
  if (m.start > kU64Max - m.header_length - 4) return fail(rules.overflow_text);
  const std::uint64_t p = m.start + m.header_length + mp4_meta_version_bytes(moov, m);
  if (p > m.end) return fail(rules.truncated_text);
  auto ilst = find_child_box(moov, p, m.end, mp4_type("ilst"));
  if (!ilst) return pass(ilst);
  chain.ilst = *ilst;
  return chain;
}

// The destination's items that stay, and the keys and types they already hold.
struct KeptItems {
  std::vector<Mp4Bytes> items;
  std::set<FreeformKey> freeform_keys;  // lowered
  std::set<Mp4BoxType> types;
  // Forces a rewrite even when the source adds nothing, so the dropped item really leaves the
  // output.
  bool dropped = false;  // a ReplayGain item was left out
};

Result<KeptItems> keep_destination_items(Mp4ByteView destination, const IlstChain& chain,
                                         bool neutralize) {
  KeptItems kept;
  if (!chain.ilst) return kept;
  auto walked = walk_children(destination, chain.ilst->payload_start(), chain.ilst->end,
                              [&](const Mp4BoxHeader& item) -> Result<bool> {
                                const auto bytes = box_bytes(destination, item);
                                // Freeform items are recorded by lowered key and all others by box
                                // type; either record blocks a source item with the same key or
                                // type.
                                if (item.box_type == kFreeform) {
                                  auto key = read_freeform_key(bytes, item.header_length);
                                  if (!key) return pass(key);
                                  if (neutralize && is_replaygain(*key)) {
                                    kept.dropped = true;
                                    return true;
                                  }
                                  kept.freeform_keys.insert(lowered(std::move(*key)));
                                } else {
                                  kept.types.insert(item.box_type);
                                }
                                // Kept items are copied byte for byte in destination order.
                                kept.items.emplace_back(bytes.begin(), bytes.end());
                                return true;
                              });
  if (!walked) return pass(walked);
  return kept;
}

// The source's iTunes-style items that the destination lacks.
Result<std::vector<Mp4Bytes>> source_items_to_add(Mp4ByteView source, const IlstChain& chain,
                                                  const KeptItems& kept, bool neutralize) {
  std::vector<Mp4Bytes> added;
  if (!chain.ilst) return added;
  auto walked =
      walk_children(source, chain.ilst->payload_start(), chain.ilst->end,
                    [&](const Mp4BoxHeader& item) -> Result<bool> {
                      // Cover art and the encoding tool are never taken from the source.
                      if (item.box_type == mp4_type("covr") || item.box_type == kEncodingTool)
                        return true;
                      const auto bytes = box_bytes(source, item);
                      if (item.box_type == kFreeform) {
                        auto key = read_freeform_key(bytes, item.header_length);
                        if (!key) return pass(key);
                        if (neutralize && is_replaygain(*key)) return true;
                        const FreeformKey lower = lowered(std::move(*key));
                        // Source items describing its own encoding, or whose key the destination
                        // already holds, are skipped.
                        if (describes_source_encoding(lower) || kept.freeform_keys.contains(lower))
                          return true;
                      } else if (kept.types.contains(item.box_type)) {
                        return true;
                      }
                      added.emplace_back(bytes.begin(), bytes.end());
                      return true;
                    });
  if (!walked) return pass(walked);
  return added;
}

// The destination with `new_ilst` in place of its ilst, creating the missing parents and
// growing every parent's size by the change.
Result<Mp4Bytes> splice_ilst(Mp4ByteView destination, const IlstChain& chain,
                             const Mp4Bytes& new_ilst) {
  const std::uint64_t d_end = destination.size();
  // The first absent box picks the case; everything below it is created.
  const auto& [udta, meta, ilst] = chain;
  Mp4Bytes result;
  // With no udta, a udta holding a meta holding the ilst is appended as the moov's last child, so
  // only the moov size needs patching.
  if (!udta) {
    auto new_meta = build_itunes_meta(new_ilst);
    if (!new_meta) return pass(new_meta);
    auto new_udta = build_mp4_box(mp4_type("udta"), *new_meta);
    if (!new_udta) return pass(new_udta);
    result.reserve(destination.size() + new_udta->size());
    append(result, destination);
    append(result, *new_udta);
    if (auto patched = set_box_size(result, 0, result.size()); !patched) return pass(patched);
    return result;
  }
  if (!meta) {
    // grow_box writes a 32-bit size at the box's start, so only 8-byte-header, non-open-ended
    // parents can be patched.
    if (udta->header_length != 8 || udta->open_ended) {
      return fail("Unsupported 64-bit or open-ended MP4 udta box");
    }
    auto new_meta = build_itunes_meta(new_ilst);
    if (!new_meta) return pass(new_meta);
    const auto growth = static_cast<std::int64_t>(new_meta->size());
    // The new meta becomes the last child of udta; bytes before udta's end keep their offsets, so
    // udta->start stays valid.
    append(result, destination.first(udta->end));
    append(result, *new_meta);
    append(result, destination.subspan(udta->end));
    if (auto r = grow_box(result, udta->start, udta->length(), growth); !r) return pass(r);
    // The moov sits at offset 0 with length d_end.
    if (auto r = grow_box(result, 0, d_end, growth); !r) return pass(r);
    return result;
  }
  if (!ilst) {
    if (udta->header_length != 8 || udta->open_ended || meta->header_length != 8 ||
        meta->open_ended) {
      return fail("Unsupported 64-bit or open-ended MP4 udta/meta box");
    }
    const auto growth = static_cast<std::int64_t>(new_ilst.size());
    // The new ilst becomes the last child of meta.
    append(result, destination.first(meta->end));
    append(result, new_ilst);
    append(result, destination.subspan(meta->end));
    if (auto r = grow_box(result, meta->start, meta->length(), growth); !r) return pass(r);
    if (auto r = grow_box(result, udta->start, udta->length(), growth); !r) return pass(r);
    if (auto r = grow_box(result, 0, d_end, growth); !r) return pass(r);
    return result;
  }
  // The old ilst is replaced whole, so its own header may be 64-bit; only the parents need 8-byte
  // headers.
  if (udta->header_length != 8 || udta->open_ended || meta->header_length != 8 ||
      meta->open_ended || ilst->open_ended) {
    return fail("Unsupported 64-bit or open-ended MP4 metadata parent box");
  }
  // Growth may be negative. Example: a 200-byte ilst replaced by 150 bytes gives -50, and meta,
  // udta and moov each shrink by 50.
  const auto growth =
      static_cast<std::int64_t>(new_ilst.size()) - static_cast<std::int64_t>(ilst->length());
  // Meta and udta start before the ilst, so their offsets are the same in the result.
  append(result, destination.first(ilst->start));
  append(result, new_ilst);
  append(result, destination.subspan(ilst->end));
  if (auto r = grow_box(result, meta->start, meta->length(), growth); !r) return pass(r);
  if (auto r = grow_box(result, udta->start, udta->length(), growth); !r) return pass(r);
  if (auto r = grow_box(result, 0, d_end, growth); !r) return pass(r);
  return result;
}

constexpr Mp4BoxType kMdta = mp4_type("mdta");

// The moov's QuickTime-style "meta": a direct child whose handler is "mdta" or absent,
// else the "meta" inside "udta" when its handler is "mdta".
Result<std::optional<Mp4BoxHeader>> find_mdta_meta(Mp4ByteView source) {
  // A direct "meta" child without a hdlr is taken as QuickTime-style.
  auto direct = find_child_box(source, 8, source.size(), mp4_type("meta"));
  if (!direct) return pass(direct);
  if (*direct) {
    auto handler = read_meta_handler(source, **direct);
    if (!handler) return pass(handler);
    // A direct meta with another handler falls through to the one inside udta.
    if (!*handler || **handler == kMdta) return *direct;
  }
  auto udta = find_child_box(source, 8, source.size(), mp4_type("udta"));
  if (!udta) return pass(udta);
  if (!*udta) return std::optional<Mp4BoxHeader>{};
  auto meta = find_child_box(source, (*udta)->payload_start(), (*udta)->end, mp4_type("meta"));
  if (!meta) return pass(meta);
  if (!*meta) return std::optional<Mp4BoxHeader>{};
  auto handler = read_meta_handler(source, **meta);
  if (!handler) return pass(handler);
  if (*handler == kMdta) return *meta;
  return std::optional<Mp4BoxHeader>{};
}

Result<std::vector<MdtaKeyEntry>> read_mdta_keys(Mp4ByteView meta, const Mp4BoxHeader& keys) {
  const std::uint64_t q = keys.payload_start();
  // The keys payload starts with 4 bytes of version and flags and a 32-bit entry count.
  if (keys.end < q + 8) return fail("Truncated MP4 mdta keys box");
  const std::uint32_t entry_count = mp4_read_be32(meta, q + 4);
  // Each entry takes at least 8 bytes, so the count is checked against the remaining bytes before
  // reserving. Example: 40 remaining bytes allow at most 5 entries.
  if ((keys.end - (q + 8)) / 8 < entry_count) {
    return fail("Malformed MP4 mdta keys entry count exceeds box bounds");
  }
  std::vector<MdtaKeyEntry> entries;
  entries.reserve(entry_count);
  std::uint64_t position = q + 8;
  // Key indices start at 1, the numbering the ilst items refer to.
  for (std::uint32_t index = 1; index <= entry_count; ++index) {
    if (keys.end - position < 8) return fail("Malformed MP4 mdta key entry truncated");
    const std::uint32_t key_size = mp4_read_be32(meta, position);
    // An entry's size counts its own 8 bytes of size and namespace, so it must exceed 7 and stay
    // inside the box.
    if (key_size <= 7 || key_size > keys.end - position) {
      return fail("Malformed MP4 mdta key entry size");
    }
    const auto raw = meta.subspan(position, key_size);
    // The key's name follows the size and namespace fields.
    const auto value = raw.subspan(8);
    entries.push_back({index,
                       audio_core::utf8_lossy(std::string_view(
                           reinterpret_cast<const char*>(value.data()), value.size())),
                       Mp4Bytes(raw.begin(), raw.end())});
    position += key_size;
  }
  return entries;
}

// The "meta" box `meta` (whose children start at `p`) without its ReplayGain keys and
// their items, the remaining keys renumbered.
Result<Mp4Bytes> rebuild_mdta_without_replaygain(Mp4ByteView meta, std::uint64_t header_length,
                                                 std::uint64_t p,
                                                 const std::optional<Mp4BoxHeader>& hdlr,
                                                 const std::vector<MdtaKeyEntry>& entries) {
  // Maps each kept key's old 1-based index to its new one.
  std::map<std::uint32_t, std::uint32_t> new_index;
  Mp4Bytes keys_payload(4, 0);
  mp4_append_be32(keys_payload, 0);  // count, patched below
  std::uint32_t kept = 0;
  for (const auto& entry : entries) {
    if (detail::contains_replaygain(entry.name)) continue;
    // Example: with keys 1, 2 and 3 where 2 is ReplayGain, the map becomes 1→1 and 3→2.
    new_index[entry.index] = ++kept;
    append(keys_payload, entry.raw);
  }
  mp4_write_be32(keys_payload, 4, kept);
  auto new_keys = build_mp4_box(mp4_type("keys"), keys_payload);
  if (!new_keys) return pass(new_keys);

  std::vector<Mp4Bytes> items;
  auto ilst = find_child_box(meta, p, meta.size(), mp4_type("ilst"));
  if (!ilst) return pass(ilst);
  if (*ilst) {
    auto items_walked = walk_children(meta, (*ilst)->payload_start(), (*ilst)->end,
                                      [&](const Mp4BoxHeader& item) -> Result<bool> {
                                        // An item's box type here is the 32-bit index of its key.
                                        // Items whose key was dropped or is unknown are left out.
                                        const auto mapped =
                                            new_index.find(mp4_read_be32(meta, item.start + 4));
                                        if (mapped == new_index.end()) return true;
                                        const auto bytes = box_bytes(meta, item);
                                        Mp4Bytes copy(bytes.begin(), bytes.end());
                                        // The copy's type field is rewritten to the key's new
                                        // index.
                                        mp4_write_be32(copy, 4, mapped->second);
                                        items.push_back(std::move(copy));
                                        return true;
                                      });
    if (!items_walked) return pass(items_walked);
  }
  auto new_ilst = build_ilst_box(items);
  if (!new_ilst) return pass(new_ilst);

  // Bytes between the header and the first child, such as version and flags, are copied as they
  // were.
  Mp4Bytes payload(meta.begin() + static_cast<std::ptrdiff_t>(header_length),
                   meta.begin() + static_cast<std::ptrdiff_t>(p));
  // The rebuilt meta holds only hdlr, keys and ilst, in that order; its other children are not
  // carried over.
  if (hdlr) append(payload, box_bytes(meta, *hdlr));
  append(payload, *new_keys);
  append(payload, *new_ilst);
  return build_mp4_box(mp4_type("meta"), payload);
}

}  // namespace

Result<Mp4Bytes> merge_ilst_metadata(Mp4ByteView source, Mp4ByteView destination, bool neutralize) {
  // The destination chain is walked without the handler check, so its ilst is used whatever its
  // meta's handler.
  const IlstChainRules destination_rules{false, "Truncated destination MP4 udta/meta fullbox",
                                         "Truncated destination MP4 udta/meta fullbox"};
  auto chain = find_ilst_chain(destination, destination_rules);
  if (!chain) return pass(chain);
  auto kept = keep_destination_items(destination, *chain, neutralize);
  if (!kept) return pass(kept);

  const IlstChainRules source_rules{true, "MP4 meta header overflow",
                                    "Truncated MP4 udta/meta fullbox"};
  auto source_chain = find_ilst_chain(source, source_rules);
  if (!source_chain) return pass(source_chain);
  auto added = source_items_to_add(source, *source_chain, *kept, neutralize);
  if (!added) return pass(added);

  // Nothing to add and nothing dropped returns the destination unchanged, byte for byte.
  if (added->empty() && !kept->dropped) return Mp4Bytes(destination.begin(), destination.end());
  // Destination items come first, then the source's in source order.
  for (auto& item : *added) kept->items.push_back(std::move(item));
  auto new_ilst = build_ilst_box(kept->items);
  if (!new_ilst) return pass(new_ilst);
  return splice_ilst(destination, *chain, *new_ilst);
}

Result<std::optional<Mp4Bytes>> build_mdta_meta_box(Mp4ByteView source, bool neutralize) {
  auto chosen = find_mdta_meta(source);
  if (!chosen) return pass(chosen);
  if (!*chosen) return std::optional<Mp4Bytes>{};

  const Mp4ByteView meta = box_bytes(source, **chosen);
  // The offset is relative to the meta's own first byte, since the meta view starts there.
  const std::uint64_t p = (*chosen)->header_length + mp4_meta_version_bytes(source, **chosen);
  if (meta.size() < p) return fail("Truncated MP4 moov/meta fullbox");

  std::optional<Mp4BoxHeader> hdlr;
  std::optional<Mp4BoxHeader> keys;
  auto walked = walk_children(meta, p, meta.size(), [&](const Mp4BoxHeader& child) -> Result<bool> {
    // The first hdlr and the first keys box are the ones used.
    if (!hdlr && child.box_type == mp4_type("hdlr")) hdlr = child;
    if (!keys && child.box_type == mp4_type("keys")) keys = child;
    return true;
  });
  if (!walked) return pass(walked);
  // Without a keys box no QuickTime-style metadata is produced.
  if (!keys) return std::optional<Mp4Bytes>{};
  auto entries = read_mdta_keys(meta, *keys);
  if (!entries) return pass(entries);

  bool any_useful = false;
  bool any_replaygain = false;
  for (const auto& entry : *entries) {
    const bool replaygain = neutralize && detail::contains_replaygain(entry.name);
    any_replaygain = any_replaygain || replaygain;
    // Encoder-only keys, and with neutralize any ReplayGain key, do not justify copying the box.
    if (entry.name != "encoder" && entry.name != "com.apple.quicktime.encoder" && !replaygain) {
      any_useful = true;
    }
  }
  if (!any_useful) return std::optional<Mp4Bytes>{};
  // With no ReplayGain key to drop, the meta is copied as it stands.
  if (!any_replaygain) return std::optional<Mp4Bytes>{Mp4Bytes(meta.begin(), meta.end())};

  auto rebuilt = rebuild_mdta_without_replaygain(meta, (*chosen)->header_length, p, hdlr, *entries);
  if (!rebuilt) return pass(rebuilt);
  return std::optional<Mp4Bytes>{std::move(*rebuilt)};
}

}  // namespace corvantis::media_io
