/*
 * Runs a Terminal on one end of a pseudo-terminal and reads at the other end what it was sent. The
 * fixture keeps both ends open and fixes the terminal mode, so the expected bytes do not depend on
 * the environment. Tests compare those bytes and the line settings while a Terminal lives and
 * after it has gone, also when a signal has killed the child process that held it.
 */
#include "term/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <csignal>
#include <cstdlib>

#include "base/os/fd.h"
#include "base/testing/testing.h"
#include "term/testing/canvas.h"

namespace tovak::term {
namespace {

using test::Must;

TEST(TerminalMode, Detection) {
  using enum TerminalMode;
  const std::tuple<std::string_view, std::string_view, TerminalMode> cases[] = {
      {"linux", "/dev/tty63", kLinuxVt}, {"linux", "/dev/tty", kBasic},
      {"linux", "/dev/ttyS0", kBasic},   {"linux", "", kBasic},
      {"vt220", "/dev/tty1", kBasic},    {"VT220", "", kFullColor},
      {"", "/dev/tty1", kFullColor},
  };
  for (const auto& [term, device, mode] : cases) {
    EXPECT_EQ(terminal_mode::detect(term, device), mode) << term << " on " << device;
  }
  // init() must leave a mode that is already set as it is.
  const ScopedMode fixed(kLinuxVt);
  terminal_mode::init();
  EXPECT_EQ(terminal_mode::mode(), kLinuxVt);
}

class TerminalTest : public ::testing::Test {
 protected:
  // Without O_NOCTTY the pair could become the controlling terminal, and closing the master would
  // then send the test process a SIGHUP.
  TerminalTest() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    unlockpt(master_.get());
    slave_.Reset(::open(ptsname(master_.get()), O_RDWR | O_NOCTTY));
  }

  std::unique_ptr<Terminal> open(bool reports = false) {
    return Must(Terminal::open({reports, slave_.get(), slave_.get()}));
  }

  // What the terminal was sent since the last call.
  std::string sent() {
    // The mark arrives behind everything sent so far, which gives the loop an end to stop at
    // instead of blocking. A test that calls this must not draw a "$".
    EXPECT_OK(os::WriteAll(slave_.get(), "$"));
    std::string bytes;
    for (char byte; Must(os::ReadSome(master_.get(), {&byte, 1})) == 1 && byte != '$';)
      bytes += byte;
    return bytes;
  }

  bool raw() const {
    termios settings;
    tcgetattr(slave_.get(), &settings);
    return !(settings.c_lflag & ICANON);
  }

  const ScopedMode mode_;
  os::Fd master_, slave_;
};

TEST_F(TerminalTest, IsLeftAsItWasFound) {
  auto terminal = open(true);
  EXPECT_TRUE(raw());
  EXPECT_EQ(sent(),
            "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?2004h");
  terminal.reset();
  EXPECT_FALSE(raw());
  EXPECT_EQ(sent(),
            "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?2004l"
            "\x1b[?25h\x1b[?1049l");
}

TEST_F(TerminalTest, IsRestoredWhenASignalEndsTheProcess) {
  for (int signal : {SIGTERM, SIGHUP, SIGABRT}) {
    // The temporary from open() lives to the end of the whole expression, so the child still holds
    // the terminal when the signal arrives. The parent has the same slave and checks it
    // afterwards.
    EXPECT_EXIT((open(), raise(signal)), ::testing::KilledBySignal(signal), "");
    EXPECT_FALSE(raw());
    EXPECT_THAT(sent(), ::testing::EndsWith("\x1b[?1049l"));
  }
}

TEST_F(TerminalTest, FollowsTheSizeAndSendsNothingForTheSameFrame) {
  auto terminal = open();
  Rect area;
  const auto draw = [&] {
    EXPECT_OK(terminal->draw([&area](Buffer& frame) {
      area = frame.area();
      frame.print(0, 0, "hello");
    }));
    return sent();
  };
  EXPECT_THAT(draw(), ::testing::HasSubstr("hello"));
  // A new pseudo-terminal reports a size of 0 x 0, which is taken as 80 x 24.
  EXPECT_EQ(area, Rect(0, 0, 80, 24));
  EXPECT_EQ(draw(), "");

  const winsize size{.ws_row = 3, .ws_col = 7};
  ioctl(master_.get(), TIOCSWINSZ, &size);
  EXPECT_THAT(draw(), ::testing::HasSubstr("hello"));
  EXPECT_EQ(area, Rect(0, 0, 7, 3));
}

TEST_F(TerminalTest, TellsABasicTerminalNothingOfBlinking) {
  const auto cursor_look = [this](TerminalMode mode) {
    // The mode has to be set before open(), because the constructor picks the attributes to leave
    // out.
    const ScopedMode fixed(mode);
    auto terminal = open();
    sent();
    EXPECT_OK(terminal->draw([](Buffer& frame) {
      frame.print(0, 0, "_", Style(kWhite, kBlack).with(kReverse | kBlink));
    }));
    const std::string bytes = sent();
    // The clear-screen code starts with "\x1b[0m", so searching with the semicolon passes over it
    // to the first cell's style.
    const size_t start = bytes.find("\x1b[0;");
    return bytes.substr(start, bytes.find('_') - start);
  };
  EXPECT_EQ(cursor_look(TerminalMode::kFullColor), "\x1b[0;97;40;6;7m");
  EXPECT_EQ(cursor_look(TerminalMode::kLinuxVt), "\x1b[0;97;40;6;7m");
  EXPECT_EQ(cursor_look(TerminalMode::kBasic), "\x1b[0;97;40;7m");
}

TEST_F(TerminalTest, WaitsForKeysWakeUpsAndTheHangUp) {
  auto terminal = open();
  EXPECT_EQ(Must(terminal->read_event(1ms)), std::nullopt);
  ASSERT_OK(os::WriteAll(master_.get(), "\x1b"));
  // A lone escape could begin a sequence, so it becomes a key only after 40 ms of silence, long
  // before the hour is up.
  EXPECT_EQ(Must(terminal->read_event(1h)), Event(Key(KeyCode::kEsc)));

  const os::Pipe wake = Must(os::MakePipe());
  ASSERT_OK(os::WriteAll(wake.write.get(), "!"));
  EXPECT_EQ(Must(terminal->read_event(1h, std::array{wake.read.get()})), std::nullopt);

  master_.Reset();
  EXPECT_FALSE(terminal->read_event(1h));
}

}  // namespace
}  // namespace tovak::term
