// What a process finds around itself: variables, the host's name, accounts.

#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace tovak::os {

// There is no setter, because changing the environment races with every thread that reads it.
// Give a child its variables through Command::env.

// `fallback` when the variable is unset or empty.
std::string Getenv(const std::string& name, std::string_view fallback = {});
// None only when it is unset.
std::optional<std::string> LookupEnv(const std::string& name);
// Every variable, as "NAME=value".
std::vector<std::string> Environ();

// TMPDIR, or /tmp.
std::string TempDir();
Result<std::string> Hostname();
// The path of the running program.
Result<std::string> Executable();

struct User {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  std::string shell;
};
Result<User> LookupUser(const std::string& name);
Result<User> LookupUser(uid_t uid);
Result<gid_t> LookupGroup(const std::string& name);

}  // namespace tovak::os
