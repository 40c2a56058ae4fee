#pragma once

// Whether the outputs planned for tracks would find their path taken: the processing command
// never writes over an entry, whatever it is (a file, a folder, a link that leads nowhere), so
// the page leaves a track whose destination is taken out of a batch.

#include <string>
#include <vector>

#include "corvantis/desktop/file_looks.hpp"

namespace corvantis::desktop {

enum class Destination {
  Free,        // nothing at the path
  Taken,       // an entry sits at the path itself (a link, whether or not it leads anywhere)
  Unanswered,  // the path is on a share that does not answer: nothing is known there
};

// For each of `destinations`, in order, what sits there. The paths are looked at in one
// look_each through `looks`; a folder that holds paths the look found nothing at is listed
// once, for the links that lead nowhere.
std::vector<Destination> destinations_taken(const std::vector<std::string>& destinations,
                                            const FileLooks& looks);

}  // namespace corvantis::desktop
