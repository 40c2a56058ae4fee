#pragma once

// Test seam of the M4A metadata copy: lets a test act at fixed points of a copy (for
// example shrink the destination or raise the cancel flag once the temporary file
// exists). Not part of the public interface.

#include <functional>

#include "mp4/mp4_meta.hpp"

namespace corvantis::media_io::mp4_detail {

enum class CopyStage {
  // The temporary file exists; the destination's length is not read yet.
  TemporaryCreated,
  // The destination's length has been read and the destination opened.
  DestinationOpened,
};

Result<void> copy_m4a_metadata_impl(const std::filesystem::path& source,
                                    const std::filesystem::path& destination, bool neutralize,
                                    const std::atomic<bool>* cancel,
                                    const std::function<void(CopyStage)>& on_stage);

}  // namespace corvantis::media_io::mp4_detail
