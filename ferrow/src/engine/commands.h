// How the steps run the live system's programs. None has a time limit, and none is interrupted.

#pragma once

#include <string>
#include <vector>

#include "base/error/error.h"

namespace tovak::ferrow {

// The program and its arguments.
using Argv = std::vector<std::string>;

// Logs the command and its output, and returns its standard output untrimmed.
Result<std::string> run_command(const Argv& argv);
// Logs the command and ignores whatever comes of it.
void run_command_unchecked(const Argv& argv);
// `first | second`, of which both must succeed.
Result<> run_pipeline(const Argv& first, const Argv& second);

// With its parents. A failure is the system's words alone.
Result<> create_directories(const std::string& path);
// Creates the mount point first.
Result<> mount_at(const std::string& device, const std::string& point);

// Empty when the device holds no file system that blkid knows.
Result<std::string> read_filesystem_uuid(const std::string& device);

// The first word of a file in sha256sum's format.
Result<std::string> read_digest_file(const std::string& path);
Result<std::string> file_sha256(const std::string& path);

// The system's own words for a failure, for a message that names the operation and path itself.
Error os_cause(const Error& error);

template <typename T>
Result<T> os_cause(Result<T> result) {
  if (!result) return Fail(os_cause(result.error()));
  return result;
}

}  // namespace tovak::ferrow
