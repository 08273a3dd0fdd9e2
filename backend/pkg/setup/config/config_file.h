// The one file from which the main component learns its configuration: bin/.launcher.env with a
// NAME=value line for each parameter, or the flat YAML mapping that its schema declares instead.
// Both hold passwords, so they are created with mode 0600. Some values exist nowhere else, so they
// are only ever replaced whole; writers of one file must take turns.

#pragma once

#include <string>
#include <string_view>

#include "backend/pkg/setup/schema/schema.h"

namespace tovak::setup {

enum class ConfigFormat { kEnvironment, kNative };

struct ConfigFileLocation {
  ConfigFormat format;
  std::string path;
};

std::string expandReconcileConfigPath(const ComponentSchema& schema, const ComponentDirs& dirs);
ConfigFileLocation LocateConfigFile(const ComponentSchema& schema, const ComponentDirs& dirs);

// A reader, or a power cut, finds the old content or the new. A file that exists keeps its mode,
// and a link stays a link.
Result<void> ReplaceConfigFile(const std::string& path, std::string_view content, mode_t mode);

// Replaces the file's content by `env`, in the form that the schema asks for.
Result<void> WriteConfigFile(const ComponentSchema& schema, const Values& env,
                             const ComponentDirs& dirs);

// One line of an environment file. Refuses a value with a line feed, which would start another
// variable, or a NUL, which would end it.
Result<std::string> FormatEnvironmentLine(const std::string& name, const json::Value& value);
// Fails, in the words of the file's writer, on an entered value that the component's configuration
// file could not hold once converted for its parameter. Names that the schema does not know never
// reach the file.
Result<void> CheckConfigValues(const ComponentSchema& schema, const Values& values);

// Fails as FormatEnvironmentLine does.
Result<void> writeEnvFile(const std::string& path, const Values& env);
Result<void> writeNativeConfig(const ComponentSchema& schema, const Values& env,
                               const std::string& path);

// Passes over comments and lines without "=". Values are texts, exactly as written.
Values ParseEnvironment(std::string_view content);
// By the file's own keys; a missing file is empty. Failures are logged as well.
Result<Values> readConfigFile(const ConfigFileLocation& file);
// By parameter name; a file that cannot be read is empty.
Values loadReconcileConfigFile(const ComponentSchema& schema, const ComponentDirs& dirs);

// Sets some parameters and keeps the file's other entries. A file that exists but cannot be read is
// left alone, since rewriting it would lose them.
Result<void> applyReconciledChanges(const ComponentSchema& schema, const ComponentDirs& dirs,
                                    const Values& changes);

}  // namespace tovak::setup
