#include "tolvi/src/utils/gpm.h"

#include <sys/socket.h>
#include <sys/un.h>

#include "base/testing/testing.h"

namespace tovak::tolvi {
namespace {

using term::Mouse;
using term::MouseButton;
using term::MouseKind;

std::string record(int buttons, int modifiers, int16_t x, int16_t y, int16_t type, int16_t wheel) {
  const int16_t words[14] = {
      int16_t(buttons | modifiers << 8), 0, 0, 0, x, y, type, 0, 0, 0, 0, 0, 0, wheel};
  return {reinterpret_cast<const char*>(words), sizeof words};
}

TEST(Gpm, FindsTheConsoleNumber) {
  EXPECT_EQ(detect_vc("/dev/tty12"), 12);
  EXPECT_EQ(detect_vc("/dev/vc/5"), 5);
  EXPECT_EQ(detect_vc("/dev/ttyS0"), 0);
}

TEST(Gpm, ReadsEventsUntilTheDaemonLeaves) {
  test::TempDir dir;
  std::string path = dir / "gpmctl";
  EXPECT_FALSE(GpmClient::connect(path));

  os::Fd listener(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{.sun_family = AF_UNIX};
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  auto client = test::Must(GpmClient::connect(path));
  os::Fd daemon(accept(listener.get(), nullptr, nullptr));
  char hello[32];
  EXPECT_EQ(test::Must(os::ReadSome(daemon.get(), hello)), 16u);

  const std::pair<std::string, Mouse> kCases[] = {
      {record(4 | 1, 1 | 8, 10, 5, 4 | 8, 0),
       {MouseKind::kDown, MouseButton::kLeft, 9, 4, term::kShift}},
      {record(1, 0, 0, -3, 2, 0), {MouseKind::kDrag, MouseButton::kRight}},
      {record(32, 0, 1, 1, 4, -1), {MouseKind::kScrollUp, MouseButton::kLeft}},
  };
  for (const auto& [bytes, mouse] : kCases) {
    ASSERT_OK(os::WriteAll(daemon.get(), bytes.substr(0, 9)));
    EXPECT_EQ(client.read_event(), std::nullopt);
    EXPECT_EQ(client.read_event(), std::nullopt);
    ASSERT_OK(os::WriteAll(daemon.get(), bytes.substr(9)));
    EXPECT_EQ(client.read_event(), mouse);
  }

  daemon.Reset();
  EXPECT_EQ(client.read_event(), std::nullopt);
  EXPECT_EQ(client.fd(), -1);
}

}  // namespace
}  // namespace tovak::tolvi
