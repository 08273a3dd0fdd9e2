#include "tolvi/src/utils/gpm.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::tolvi {
namespace {

// The daemon's two records, in native byte order.

struct GpmConnect {
  uint16_t event_mask = 0xffff;
  uint16_t default_mask = 0;  // Nothing is left to the daemon's own selection handling.
  uint16_t min_modifiers = 0;
  uint16_t max_modifiers = 0xffff;
  int32_t pid;
  int32_t console;
};

struct GpmEvent {
  uint8_t buttons, modifiers;
  uint16_t console;
  int16_t dx, dy, x, y;
  int32_t type, clicks, margin;
  int16_t wdx, wdy;
};

enum Buttons { kRight = 1, kMiddle = 2, kLeft = 4, kWheelUp = 16, kWheelDown = 32 };
enum Types { kDrag = 2, kDown = 4, kUp = 8 };
enum ShiftState { kShiftHeld = 1, kControlHeld = 4 };

term::MouseKind kind_of(const GpmEvent& event) {
  using term::MouseKind;
  if (event.wdy != 0) return event.wdy < 0 ? MouseKind::kScrollUp : MouseKind::kScrollDown;
  if (event.buttons & kWheelUp) return MouseKind::kScrollUp;
  if (event.buttons & kWheelDown) return MouseKind::kScrollDown;
  if (event.type & kDown) return MouseKind::kDown;
  if (event.type & kUp) return MouseKind::kUp;
  return event.type & kDrag ? MouseKind::kDrag : MouseKind::kMoved;
}

term::MouseButton button_of(const GpmEvent& event) {
  using term::MouseButton;
  if (event.buttons & kLeft) return MouseButton::kLeft;
  if (event.buttons & kRight) return MouseButton::kRight;
  return event.buttons & kMiddle ? MouseButton::kMiddle : MouseButton::kLeft;
}

term::Mouse to_mouse(const GpmEvent& event) {
  term::Mouse mouse{kind_of(event), button_of(event), std::max(event.x - 1, 0),
                    std::max(event.y - 1, 0)};
  if (event.modifiers & kShiftHeld) mouse.modifiers |= term::kShift;
  if (event.modifiers & kControlHeld) mouse.modifiers |= term::kControl;
  return mouse;
}

}  // namespace

int detect_vc(std::string_view input_device) {
  for (std::string_view prefix : {"/dev/tty", "/dev/vc/"}) {
    if (input_device.starts_with(prefix)) {
      return text::ToInt(input_device.substr(prefix.size())).value_or(0);
    }
  }
  return 0;
}

Result<GpmClient> GpmClient::connect(const std::string& socket_path) {
  if (!os::Exists(socket_path)) return Fail("{} missing (gpm not running?)", socket_path);

  // Non-blocking from the start: a stalled daemon must not hold up the screen.
  os::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{.sun_family = AF_UNIX};
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (!socket ||
      ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return FailErrno("connect {}", socket_path);
  }

  GpmConnect hello{.pid = getpid(),
                   .console = detect_vc(os::ReadLink("/proc/self/fd/0").value_or(""))};
  if (send(socket.get(), &hello, sizeof hello, MSG_NOSIGNAL) != sizeof hello) {
    return FailErrno("write Gpm_Connect");
  }
  return GpmClient(std::move(socket));
}

std::optional<term::Mouse> GpmClient::read_event() {
  if (!socket_) return std::nullopt;
  auto count = os::ReadSome(socket_.get(), std::span(record_).subspan(received_));
  if (count ? *count == 0 : count.error().Errno() != EAGAIN) socket_.Reset();
  received_ += count.value_or(0);
  if (received_ < record_.size()) return std::nullopt;
  received_ = 0;
  return to_mouse(std::bit_cast<GpmEvent>(record_));
}

}  // namespace tovak::tolvi
