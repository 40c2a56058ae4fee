#pragma once

// Reads one record straight from JSON text by its field table, keeping the line and
// column of every error.

#include <span>
#include <string_view>

#include "corvantis/audio_core/json.hpp"

namespace corvantis::audio_core {

// Reads a record from JSON text in its object form or its array form. Stricter than
// `read_record` on a parsed value: a repeated field, nesting deeper than 128 levels and
// anything but whitespace after the record fail, and every error ends with
// " at line L column C". Keys not in `fields` are skipped. Field values are parsed into
// a JSON value and handed to the field's reader; a field with `variants` is checked in
// the text itself, so an unknown name is reported where it stands. `name` is the
// record's name for errors.
JsonResult<void> read_record_text(std::string_view text, std::string_view name,
                                  std::span<const JsonField> fields);

}  // namespace corvantis::audio_core
