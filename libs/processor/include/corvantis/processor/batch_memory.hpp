#pragma once

// Settings for a program that processes or measures many tracks at once on threads of one
// process.

namespace corvantis::processor {

// Keeps memory freed by the engine's threads in the allocator for the next blocks instead
// of handing it back to the system at once. Decoding hands its blocks from one thread to
// another, and without this each block's pages were returned and faulted in afresh, which
// cost more CPU time than the metering itself and grew with every extra worker. Blocks up to
// 16 MiB come from the allocator's arenas, and free memory beyond 16 MiB per arena is still
// returned; whole-track buffers are mapped and returned as before. Changes allocation for
// the whole process: call it once, best early in a program's main (later calls are safe).
// Returns false when the allocator refused.
bool keep_freed_memory_for_reuse();

// The thread budget (`ProcessOptions::max_threads`) for each of `running_calls` calls that
// share `cores` cores: 0 (the engine decides) while each may have three or more, else the
// share, and never less than 1.
unsigned thread_budget_per_call(unsigned cores, unsigned running_calls);

}  // namespace corvantis::processor
