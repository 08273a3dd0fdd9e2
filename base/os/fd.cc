/*
 * Wraps raw descriptor calls so that callers get a Result instead of errno. Writing goes on until
 * all data is out, and waits in poll while a non-blocking descriptor is full.
 */
#include "base/os/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tovak::os {

void Fd::Reset(int fd) {
  // Often runs while an error is being reported.
  const int saved_errno = errno;
  if (fd_ >= 0) close(fd_);
  errno = saved_errno;
  fd_ = fd;
}

Result<Pipe> MakePipe(int flags) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | flags) != 0) return FailErrno("pipe");
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

Result<size_t> ReadSome(int fd, std::span<char> buffer) {
  ssize_t count = Retry([&] { return read(fd, buffer.data(), buffer.size()); });
  if (count < 0) return Fail(Error::FromErrno());
  return count;
}

Result<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t count = Retry([&] { return write(fd, data.data(), data.size()); });
    if (count >= 0) {
      // write may take only part of the data, so the next round starts after what it took.
      data.remove_prefix(count);
    } else if (errno == EAGAIN) {
      TRY(Await({}, fd, POLLOUT));
    } else {
      return Fail(Error::FromErrno());
    }
  }
  return {};
}

Result<void> SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(Error::FromErrno());
  return {};
}

Result<void> Await(const Context& ctx, int fd, short events) {
  while (true) {
    // Watching the context's descriptor as well lets it wake a poll whose own descriptor stays
    // quiet.
    pollfd watched[] = {{.fd = fd, .events = events}, {.fd = ctx.fd(), .events = POLLIN}};
    const int ready = Retry([&] { return poll(watched, 2, ctx.PollLimit(-1)); });
    if (ready < 0) return FailErrno("poll");
    // A poll that merely timed out goes round again. A done context fails here even if the
    // descriptor is ready too.
    if (ready > 0 || ctx.Done()) return ctx.Check();
  }
}

}  // namespace tovak::os
