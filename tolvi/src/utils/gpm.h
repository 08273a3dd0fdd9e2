// The mouse of the Linux console, which only the daemon gpm can report.

#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/os/fd.h"
#include "term/input.h"

namespace tovak::tolvi {

// The number of the virtual console that a device path names, else 0.
int detect_vc(std::string_view input_device);

// Never blocks.
class GpmClient {
 public:
  static Result<GpmClient> connect(const std::string& socket_path = "/dev/gpmctl");

  // To be polled. It is -1 once the daemon has gone, since a closed socket is always readable.
  int fd() const { return socket_.get(); }

  // None until a whole event has arrived.
  std::optional<term::Mouse> read_event();

 private:
  explicit GpmClient(os::Fd socket) : socket_(std::move(socket)) {}

  os::Fd socket_;
  std::array<char, 28> record_{};
  size_t received_ = 0;
};

}  // namespace tovak::tolvi
