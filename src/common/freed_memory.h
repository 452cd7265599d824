// Handing the pages of freed memory back to the system.  The allocator
// keeps freed pages for a while so that the next allocations reuse them
// without faulting fresh ones in; where a stage about to run cannot reuse
// what the stages before it freed, those pages only stand beside its own.
//
// Called by the parse once the log is indexed.
#pragma once

#include <cstddef>
#include <optional>

namespace tovrin {

// Returns every freed page the allocator still holds to the system.  Does
// nothing when the program does not allocate through jemalloc.
//
// Each call stops every core the process runs on to forget the pages, and
// the next allocations fault them in again, so it is worth calling only
// where much was freed that the work that follows cannot reuse.
void hand_back_freed_memory() noexcept;

// The freed pages the allocator holds now, in bytes; nullopt when the
// program does not allocate through jemalloc or it keeps no statistics.
std::optional<std::size_t> held_freed_bytes() noexcept;

}  // namespace tovrin
