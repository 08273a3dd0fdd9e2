// The files that an installation writes besides the package's own and the configuration file.

#pragma once

#include <string>

#include "backend/pkg/setup/install/install.h"

namespace tovak::setup {

// Makes the folders and files of the schema's constant and special parameters. A file without
// content gets only its directory.
Result<void> writeConfiguration(const ComponentDirs& dirs, const InstallOptions& options);

// certs/cert.pem and certs/key.pem: the join plan's, which must exist, or else the wizard's, if
// any.
Result<void> writeCertificates(const std::string& data_dir, const InstallOptions& options);

}  // namespace tovak::setup
