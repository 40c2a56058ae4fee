/*
 * Maps the display text of chosen paths back to their native form. text_for strips the verbatim
 * prefix and records native paths that are not valid UTF-8, keyed by that text. resolve returns
 * the recorded native path, or the text unchanged, under the same mutex.
 */
#include "corvantis/desktop/chosen_paths.hpp"

#include <utility>

#include "corvantis/audio_core/text.hpp"
#include "corvantis/desktop/probe.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

std::string ChosenPaths::text_for(std::string native) {
  std::string text = strip_verbatim_prefix(native);
  // Valid UTF-8 paths round-trip through their text, so only the others are stored. A repeated
  // text overwrites the earlier native path.
  if (!audio_core::is_valid_utf8(native)) {
    std::lock_guard lock(mutex_);
    by_text_.insert_or_assign(text, std::move(native));
  }
  return text;
}

std::string ChosenPaths::resolve(std::string text) const {
  std::lock_guard lock(mutex_);
  const auto it = by_text_.find(text);
  return it == by_text_.end() ? std::move(text) : it->second;
}

}  // namespace corvantis::desktop
