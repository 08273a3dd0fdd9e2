/*
 * Runs a real X server and clipboard owner, and reads with no owner, a willing one and a stopped
 * one.
 */
#include "tolvi/src/utils/clipboard.h"

#include <csignal>

#include "base/os/process.h"
#include "base/testing/testing.h"

namespace tovak::tolvi {
namespace {

using test::Must;

TEST(Clipboard, IsReadFromItsOwnerWhoMayNeverAnswer) {
  // Without -noreset the server would reset whenever its last client leaves.
  auto server = Must(os::Process::Start({.argv = {"Xvfb", "-displayfd", "1", "-noreset"}}));
  Defer remove_its_socket([&] {
    server.Signal(SIGTERM);
    (void)server.Wait();
  });
  char number[8] = {};
  // The server writes its display number once it is ready, so this read also waits for it.
  ASSERT_OK(os::ReadSome(server.out().get(), number));
  test::ScopedEnv display("DISPLAY", fmt::format(":{}", std::stoi(number)));
  EXPECT_EQ(read_clipboard({}), std::nullopt);

  test::TempDir dir;
  auto owner = Must(os::Process::Start(
      {.argv = {"xclip", "-quiet", "-selection", "clipboard", dir.Write("text", "é\nb")}}));
  EXPECT_TRUE(test::Eventually([] { return read_clipboard({}) == "é\nb"; }));

  // A stopped process still owns the selection but cannot answer, which leaves the deadline to end
  // the read.
  owner.Signal(SIGSTOP);
  EXPECT_TRUE(test::Eventually([] { return !read_clipboard(Context().WithTimeout(100ms)); }));
}

}  // namespace
}  // namespace tovak::tolvi
