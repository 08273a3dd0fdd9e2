/*
 * Loops over write() until every byte is taken or a real error occurs.
 */
#include "term/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tovak::term {

bool write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (const ssize_t written = ::write(fd, bytes.data(), bytes.size()); written >= 0) {
      // A write may take just part of the bytes.
      bytes.remove_prefix(written);
    } else if (errno == EAGAIN) {
      // Waits for room instead of spinning.
      pollfd room{.fd = fd, .events = POLLOUT};
      ::poll(&room, 1, -1);
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace tovak::term
