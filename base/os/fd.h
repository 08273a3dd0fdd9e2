// Descriptors. All that are made here are close-on-exec, and interrupted calls are retried.

#pragma once

#include <cerrno>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "base/error/error.h"
#include "base/sync/context.h"

namespace tovak::os {

// Owns a descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  [[nodiscard]] int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};
// `flags` may add O_NONBLOCK.
Result<Pipe> MakePipe(int flags = 0);

// Repeats a system call for as long as a signal interrupts it: Retry([&] { return fsync(fd); }).
template <typename Call>
auto Retry(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

// The errors of these are the bare description of errno. A read of 0 bytes is the end.
Result<size_t> ReadSome(int fd, std::span<char> buffer);
Result<void> WriteAll(int fd, std::string_view data);
Result<void> SetNonBlocking(int fd);

// Waits for poll() `events`, a hang-up or an error on `fd`. Fails once the context is done.
Result<void> Await(const Context& ctx, int fd, short events);

}  // namespace tovak::os
