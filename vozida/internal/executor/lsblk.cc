/*
 * Runs lsblk for the caller's columns and reads its JSON into a tree of devices.
 */
#include "vozida/internal/executor/lsblk.h"

namespace tovak::vozida::executor {
namespace {

// lsblk wraps its list in an object with this single key.
struct Listing {
  std::vector<LsblkDevice> devices;
  static constexpr auto kFields = json::Fields(json::Field("blockdevices", &Listing::devices));
};

}  // namespace

Result<std::vector<LsblkDevice>> Lsblk(Executor& exec, const Context& ctx, std::string columns) {
  // -b prints plain byte counts, which the integer size of LsblkDevice needs.
  const std::string output = TRY(exec.Run(ctx, {"lsblk", "--json", "-b", "-o", columns}, "lsblk"));
  return TRY(json::Read<Listing>(output), "parse lsblk output").devices;
}

}  // namespace tovak::vozida::executor
