// Describes the container that a process runs in.

#pragma once

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace tovak::docker_exec {

inline constexpr ErrorKind kErrNotInsideContainer{"not inside container"};

// The full name in an image reference, registry included, without tag and digest.
Result<std::string> NormalizedRepository(std::string_view reference);

struct ContainerInfo {
  std::string container_id;
  std::string container_name;
  std::string image_id;
  std::string image_digest;
  std::string image_tag;
  std::string repository;

  std::string String() const;
  Result<std::string> NormalizedRepository() const;
  Result<std::string> NormalizedTaggedRepository() const;

  static constexpr auto kFields =
      json::Fields(json::Field("container_id", &ContainerInfo::container_id),
                   json::Field("container_name", &ContainerInfo::container_name),
                   json::Field("image_id", &ContainerInfo::image_id),
                   json::Field("image_digest", &ContainerInfo::image_digest),
                   json::Field("image_tag", &ContainerInfo::image_tag),
                   json::Field("repository", &ContainerInfo::repository));
};

}  // namespace tovak::docker_exec
