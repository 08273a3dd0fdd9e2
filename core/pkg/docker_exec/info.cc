/*
 * Reduces an image reference to "registry/path" and prints a container's details. The free
 * function splits off or supplies the registry, checks both halves and drops tag and digest. The
 * methods apply it to the stored repository, and the tagged form appends the image_tag field, not
 * a tag found in the reference.
 */
#include "core/pkg/docker_exec/info.h"

#include "base/text/regex.h"
#include "base/text/text.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::docker_exec {
namespace {

constexpr size_t kMaxNameSize = 255;

// What tells a registry from the first element of a path.
bool namesRegistry(std::string_view element) {
  // A path has no upper-case letters, so "Team/app" can only name a registry, while "team/app" is
  // all path.
  return element.find_first_of(".:") != element.npos || element == "localhost" ||
         element != text::ToLower(element);
}

}  // namespace

Result<std::string> NormalizedRepository(std::string_view reference) {
  static const text::Regex kRegistry(
      R"(^(?:[[:alnum:]][[:alnum:].-]*|\[[[:xdigit:]:]+\])(?::\d+)?$)");
  // Tag and digest must be well formed although they are dropped; the path is the only captured
  // group.
  static const text::Regex kPathTagDigest(R"(^([a-z0-9]+(?:(?:[._/]|__|-+)[a-z0-9]+)*))"
                                          R"((?::\w[\w.-]{0,127})?)"
                                          R"((?:@[A-Za-z][\w+.-]*:[[:xdigit:]]{32,})?$)");
  std::string_view registry = buildsettings::kDefaultImageRegistry;
  if (auto halves = text::Cut(reference, "/"); halves && namesRegistry(halves->first)) {
    std::tie(registry, reference) = *halves;
  }
  auto parts = kPathTagDigest.Find(reference);
  // The limit applies to the path alone, before any "library/" is added.
  if (parts.empty() || parts[1].size() > kMaxNameSize || !kRegistry.Matches(registry)) {
    return Fail("invalid reference format");
  }
  // On the default registry, written out or implied, "app" becomes "library/app"; "team/app" and
  // paths elsewhere stay as they are.
  bool in_library = registry == buildsettings::kDefaultImageRegistry && !parts[1].contains('/');
  return fmt::format("{}/{}{}", registry, in_library ? "library/" : "", parts[1]);
}

std::string ContainerInfo::String() const {
  return fmt::format(
      "\n\tid: {}\n\tname: {}\n\timage id: {}\n\timage digest: {}\n\timage tag: {}"
      "\n\trepository: {}",
      container_id, container_name, image_id, image_digest, image_tag, repository);
}

Result<std::string> ContainerInfo::NormalizedRepository() const {
  return docker_exec::NormalizedRepository(repository);
}

Result<std::string> ContainerInfo::NormalizedTaggedRepository() const {
  return TRY(NormalizedRepository()) + ":" + image_tag;
}

}  // namespace tovak::docker_exec
