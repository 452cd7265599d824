// Handing the pages of freed memory back to the system at a moment the
// caller chooses.  The allocator keeps freed pages for a while so that the
// next allocations reuse them without faulting fresh ones in; where a stage
// about to run cannot reuse what the stages before it freed, those pages
// only stand beside its own.  Called by the parse once the log is indexed
// and before its exports.
#pragma once

namespace tovrin {

// Returns every freed page the allocator still holds to the system.  Does
// nothing when the program does not allocate through jemalloc.
void hand_back_freed_memory() noexcept;

}  // namespace tovrin
