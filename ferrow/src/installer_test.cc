// Keys and events in, frames out. The real engine is tested in a sandbox, by tests/test_ferrow.py.

#include "base/testing/testing.h"
#include "ferrow/src/state.h"
#include "ferrow/src/ui/screens.h"
#include "term/testing/canvas.h"

namespace tovak::ferrow {
namespace {

using namespace term;
using enum KeyCode;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr Key kCtrlC('c', kControl);

// Drives handle_key and apply_event directly on a state and draws into a canvas, so no terminal or
// worker thread is involved.
class Installer : public ::testing::Test {
 protected:
  // Members are initialised before the constructor's body runs, so load_disks already sees `stub`
  // set.
  Installer() { load_disks(state_); }

  // Returns how many installations the keys started.
  int press(std::initializer_list<Key> keys) {
    // Counting also does the work: the predicate feeds each key to the state, in order.
    return std::ranges::count_if(keys, [this](Key key) {
      return handle_key(state_, key) == Request::kInstallOnSelectedDisk;
    });
  }

  std::string screen(int width = 160, int height = 64) const {
    Canvas canvas(width, height);
    ui::draw_installer(canvas, state_);
    return canvas.text();
  }

  InstallerState state_{.stub = true};
};

TEST_F(Installer, NeedsAConfirmationForALargeEnoughDisk) {
  // The two sizes pin the limit: one byte under the minimum is refused, exactly the minimum is
  // accepted.
  state_.disks[0].size_bytes = kMinDiskSize - 1;
  state_.disks[1].size_bytes = kMinDiskSize;
  EXPECT_EQ(press({kUp, kEnter, kEnter}), 0);
  EXPECT_THAT(screen(), HasSubstr("✗ Disk Too Small"));

  // While the confirmation is open, neither 'q' nor Ctrl-C quits, and this mix of cancelling and
  // reopening starts nothing.
  EXPECT_EQ(press({'j', kEnter, kLeft, kEnter, kEnter, kEsc, kEnter, 'q', kCtrlC}), 0);
  EXPECT_FALSE(state_.should_quit);
  EXPECT_THAT(screen(), HasSubstr("Tovak Appliance will be installed to /dev/sda"));
  EXPECT_EQ(press({kEnter, kEnter}), 1);
}

TEST_F(Installer, AReloadKeepsTheSelectionInsideTheList) {
  state_.disks.resize(9);
  // Index 8 is the last of nine entries. After the reload the selection must be on a disk of the
  // new list, and a further step down must not leave it.
  state_.selected = 8;
  press({'r', kDown, kEnter});
  EXPECT_THAT(screen(), HasSubstr("/dev/nvme0n1"));

  // With no disk behind the selection, Enter must not ask for an installation, because run_screens
  // dereferences selected_disk() on such a request.
  state_.selected = 99;
  EXPECT_THAT(screen(), AllOf(HasSubstr("Confirm Installation"), HasSubstr("Install "),
                              Not(HasSubstr("/dev/"))));
  EXPECT_EQ(press({kEnter}), 0);
}

TEST_F(Installer, AFailedDiscoveryHidesTheListAndBlocksEnter) {
  // The disks stay loaded, so this shows that the error takes precedence over a list that is
  // there.
  state_.disk_error = "lsblk failed: no sysfs";
  EXPECT_EQ(press({kEnter, kEnter, kCtrlC}), 0);
  EXPECT_THAT(screen(), AllOf(HasSubstr("✗ lsblk failed: no sysfs"), Not(HasSubstr("vda"))));
  EXPECT_TRUE(state_.should_quit);
}

TEST_F(Installer, ShowsProgressFailureAndARetryFromScratch) {
  // The two Enters start the installation, and the keys after them must not interrupt it.
  press({kEnter, kEnter, 'q', kEsc, kCtrlC});
  EXPECT_FALSE(state_.should_quit);
  // One of eleven steps is done: 1/11 is 9.09 percent, shown as 9%.
  apply_event(state_, StepCompleted{InstallStep::kDetectFirmware});
  apply_event(state_, StepStarted{InstallStep::kLocateRootfs});
  // The escape byte must be dropped, so that logged text cannot control the terminal; the rest,
  // "[2J", remains as plain characters.
  apply_event(state_, Log{"Found: \x1b[2Jit"});
  EXPECT_THAT(screen(), AllOf(HasSubstr("░   9%"), HasSubstr("✓ Detecting firmware "),
                              HasSubstr("⠧ Locating rootfs image - Found: [2Jit")));

  apply_event(state_, Failed{{InstallStep::kLocateRootfs, "first\nsecond"}});
  EXPECT_THAT(screen(), AllOf(HasSubstr("Failed during: Locating rootfs image"),
                              HasSubstr(" second "), HasSubstr("r Retry  │  q Quit")));
  // A retry counts as a new request and clears the old progress and log text.
  EXPECT_EQ(press({'R'}), 1);
  EXPECT_THAT(screen(), AllOf(HasSubstr("░   0%"), Not(HasSubstr("Found"))));

  // After a failure Ctrl-C quits, unlike during a run.
  apply_event(state_, Failed{});
  press({kCtrlC});
  EXPECT_TRUE(state_.should_quit);
}

TEST_F(Installer, DialogsKeepEveryWordAndButtonAt80By24) {
  press({kEnter});
  EXPECT_THAT(screen(80, 24), AllOf(HasSubstr("/dev/vda"), HasSubstr("be erased"),
                                    HasSubstr("│   Cancel   │  │  Install   │")));
  press({kEnter});
  apply_event(state_, Finished{});
  EXPECT_THAT(screen(80, 24), AllOf(HasSubstr("to reboot."), HasSubstr("│    Reboot    │")));
  press({'q', kEsc});
  EXPECT_FALSE(state_.should_quit || state_.reboot_requested);
}

TEST_F(Installer, DrawsAtAnySize) {
  // A width of 39 is refused, and 40 by 10 is still drawn.
  EXPECT_THAT(screen(39, 40), HasSubstr("Terminal too small. Please resize."));
  EXPECT_THAT(screen(40, 10), HasSubstr("Tovak Appliance"));

  // Sets all of these at once, so the loops draw every screen with conflicting state. There is
  // nothing to expect beyond drawing without a crash, even at width or height zero.
  state_.confirming = state_.finished = true;
  state_.failure = StepFailure{InstallStep::kCleanup, "why"};
  for (TerminalMode mode : kAllModes) {
    for (int width : {0, 1, 39, 40, 41, 73}) {
      for (int height = 0; height <= 20; ++height) {
        Canvas canvas(width, height, mode);
        // Neighbouring heights take turns with the screens: at width 40, heights 0, 1 and 2 give
        // screens 1, 2 and 0.
        state_.screen = static_cast<InstallScreen>((width + height) % 3);
        ui::draw_installer(canvas, state_);
      }
    }
  }
}

}  // namespace
}  // namespace tovak::ferrow
