#pragma once

#include <string_view>

namespace tovak::term {

// Writes everything, also to a descriptor that another program left non-blocking. On failure errno
// says why. It allocates nothing, so a signal handler may call it.
bool write_fully(int fd, std::string_view bytes);

}  // namespace tovak::term
