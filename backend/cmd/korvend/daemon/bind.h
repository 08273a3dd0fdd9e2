// Tells the tenant which instance of the main component this appliance carries.

#pragma once

#include <string>

#include "backend/pkg/db/db.h"
#include "backend/pkg/registration/client.h"
#include "backend/pkg/setup/schema/schema.h"

namespace tovak::daemon {

// The identity that the component has written into its data directory.
Result<std::string> readComponentID(const setup::BindingConfig& binding,
                                    const std::string& data_dir);

struct Binder {
  // Tries five times within half a minute, and logs what fails. Says whether SSH access must now be
  // brought in line with the stored key.
  bool bindLauncherToComponent(const Context& ctx, const setup::ComponentSchema& schema) const;

  db::Database& db;
  registration::Client client;
  std::string data_dir;  // The component's.
  bool is_appliance;
  Clock& clock;
};

}  // namespace tovak::daemon
