// tolvi: the text console of the appliance.

#include "base/os/env.h"
#include "base/os/limits.h"
#include "base/os/signals.h"
#include "tolvi/src/app/event_loop.h"
#include "tolvi/src/handlers/startup.h"
#include "tolvi/src/operating/screens.h"
#include "tolvi/src/os_setup/screens.h"
#include "tolvi/src/ui/kit/theme.h"
#include "tolvi/src/wizard/screens.h"

namespace tovak::tolvi {
namespace {

Result<> run_console() {
  os::IgnoreSigpipe();
  TaskGroup::OnException([](std::string_view) {});  // Standard error is the screen.
  term::terminal_mode::init();

  // Ends last, so that the terminal is given back without waiting for the tasks.
  App app(ApiClient(os::Getenv("LAUNCHER_API_URL", "http://localhost:8080")),
          {os_setup::make_screens, wizard::make_screens, operating::make_screens});

  term::terminal_mode::apply_vt_palette(ui::theme::kVtPalette);
  Defer restore_palette(term::terminal_mode::restore_vt_palette);
  auto terminal = TRY(term::Terminal::open({.mouse_and_paste = term::full_color()}));

  handlers::init(app.context());
  return run(*terminal, app);
}

}  // namespace
}  // namespace tovak::tolvi

int main() {
  tovak::os::RaiseDescriptorLimit();
  auto result = tovak::tolvi::run_console();
  if (!result) fmt::print(stderr, "Error: {}\n", result.error());
  return result ? 0 : 1;
}
