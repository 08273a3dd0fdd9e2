// The process's limit of open descriptors.

#pragma once

#include <cstddef>

namespace tovak::os {

// Lifts the soft limit to the hard one, for main(): the usual soft limit of 1,024 is far below
// what a server with a thread for each client can meet. Returns the soft limit now in force.
size_t RaiseDescriptorLimit();

// The soft limit now in force.
size_t DescriptorLimit();

}  // namespace tovak::os
