// Offers the seeds to the local update service, so that its catalogue comes to hold what this
// appliance was seeded with and its neighbours can install it too.

#pragma once

#include <set>
#include <string>

#include "backend/pkg/setup/airgap/airgap.h"

namespace tovak::setup {

// For one thread.
class SeedSync {
 public:
  SeedSync(db::Database& db, Airgap& airgap) : db_(db), airgap_(airgap) {}

  // A pass after 30 s, and another two minutes after each, until the context is done.
  void Run(const Context& ctx, Clock& clock);
  // Does nothing outside an air gap. A seed that fails is logged and left for the next pass.
  void syncSeedsOnce(const Context& ctx);

 private:
  // Says whether the service has the seed afterwards.
  bool offer(const Context& ctx, const std::string& service_url, const seedarchive::Seed& seed);
  Result<bool> updateServiceHasVersion(const Context& ctx, const std::string& service_url,
                                       const seedarchive::Seed& seed);
  Result<void> uploadSeedToUpdateService(const Context& ctx, const std::string& service_url,
                                         const seedarchive::Seed& seed);

  db::Database& db_;
  Airgap& airgap_;
  std::set<std::string> synced_;  // "<component>@<version>"
};

}  // namespace tovak::setup
