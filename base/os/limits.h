// The process's limit of open descriptors, and how its heap gives memory back.

#pragma once

#include <cstddef>

namespace tovak::os {

// Lifts the soft limit to the hard one, for main(): the usual soft limit of 1,024 is far below
// what a server with a thread for each client can meet. Returns the soft limit now in force.
size_t RaiseDescriptorLimit();

// The soft limit now in force.
size_t DescriptorLimit();

// For main() of a server: large blocks go back to the system as soon as they are freed. The GNU C
// library otherwise keeps blocks of up to 32 MiB with the thread that freed them, so that a burst
// of large requests over many threads leaves the process at its peak for good. Elsewhere nothing
// needs doing.
void ReturnLargeBlocks();

// For main() of a small server whose threads come and go, before any starts: they all allocate from
// one heap, which gives back what they free. The GNU C library otherwise gives each new thread a
// heap of its own, up to eight for each core, and keeps every one for good with what its thread
// last freed, so that a burst of requests over many threads leaves the idle process larger. Those
// threads then wait for each other's allocations, which a server that answers few requests at a
// time does not feel. Elsewhere nothing needs doing.
void ShareOneHeap();

// Gives the free pages of the heap back to the system, for a process that idles long after a rare
// burst of work. Elsewhere than on the GNU C library nothing is done.
void ReturnFreeMemory();

}  // namespace tovak::os
