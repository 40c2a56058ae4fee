#pragma once

// The render of a source read again for each pass rather than held whole: a pass without the
// limiter decodes it as the encoder takes the samples, none of them held; for a limited pass the
// gained track is decoded once into a file without a name on a disk with room for it, and the
// limiter's output is made as the encoder takes it.

#include <optional>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/render.hpp"
#include "process_steps.hpp"
#include "render_branches.hpp"

namespace corvantis::processor::detail {

// Renders the gained source (`gain` is the plan's, linear) into the context's temporary output
// along the plan, reading the source for each pass: from `opened` first when given, else
// opened again. A limited pass's decode into its file is observed, the encoder's own decodes
// are not (they run on its thread).
Result<RenderedOutput> render_read_per_pass(std::optional<media_io::OpenedAudio> opened,
                                            const EncodeContext& context, float gain,
                                            const StepObserver& observe);

}  // namespace corvantis::processor::detail
