// ferrow [--stub] [--auto-install DISK]
//
// Installs the appliance from its medium. Other arguments are ignored.

#include <algorithm>
#include <span>

#include "base/os/limits.h"
#include "base/text/text.h"
#include "ferrow/src/log.h"
#include "ferrow/src/run.h"

namespace tovak::ferrow {
namespace {

// Differs from EXIT_FAILURE, which the two modes return for failures they have already reported
// themselves.
constexpr int kExitCouldNotStart = 2;

Result<int> run(std::span<const std::string_view> arguments) {
  if (!std::ranges::all_of(arguments, text::IsValidUtf8)) {
    return Fail("an argument is not valid UTF-8");
  }
  TRY(init_logging());

  const bool stub = std::ranges::find(arguments, "--stub") != arguments.end();
  const auto flag = std::ranges::find(arguments, "--auto-install");
  // The distance is 0 without the flag and 1 when it comes last with no disk; both lead to the
  // interactive mode. With "--auto-install /dev/sda" it is 2, and the disk becomes "sda".
  if (arguments.end() - flag < 2) return run_interactive(stub);
  return run_auto_install(std::string(text::TrimPrefix(flag[1], "/dev/")), stub);
}

}  // namespace
}  // namespace tovak::ferrow

int main(int argc, char** argv) {
  using namespace tovak::ferrow;
  tovak::os::RaiseDescriptorLimit();
  // Skips the program's name, and copes with an argc of 0.
  const auto status = run(std::vector<std::string_view>(argv + std::min(argc, 1), argv + argc));
  if (!status) say(status.error().message());
  return status.value_or(kExitCouldNotStart);
}
