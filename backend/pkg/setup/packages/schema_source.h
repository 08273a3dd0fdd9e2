// Finds the schema of exactly the package that was chosen or installed. There is never a fallback
// to another version's, nor a download. Nothing is kept in memory.

#pragma once

#include <string>
#include <vector>

#include "backend/pkg/db/db.h"
#include "backend/pkg/setup/packages/cache.h"
#include "backend/pkg/setup/schema/schema.h"

namespace tovak::setup {

// For development, LAUNCHER_SCHEMA_DIR holds <component>/schema.yaml, which then comes first. Under
// kLocal the package's metadata is made up as well.
enum class SchemaSource { kApk, kLocal, kOverride };
constexpr auto JsonNames(SchemaSource) {
  return json::Names<SchemaSource>({{SchemaSource::kApk, "apk"},
                                    {SchemaSource::kLocal, "local"},
                                    {SchemaSource::kOverride, "override"}});
}

SchemaSource GetSchemaSource();
inline bool ShouldUseLocalSchema() { return GetSchemaSource() != SchemaSource::kApk; }
Result<ComponentSchema> LoadSchemaFromLocalFile(const std::string& component);

struct ExtractedSchema {
  ComponentSchema schema;
  std::string raw;  // Byte for byte as packaged, so that it can be parsed under another home root.
};

// From the package's first entry whose name ends in "schema.yaml".
Result<ExtractedSchema> ExtractSchemaFromAPKWithRaw(const std::string& apk_path);
Result<ComponentSchema> ExtractSchemaFromAPK(const std::string& apk_path);
// The same, checking that it is the schema of `component`.
Result<ComponentSchema> GetComponentSchema(const std::string& component, const std::string& version,
                                           const std::string& apk_path);

// Neither the store nor the cache has the schema, or no version and digest were recorded.
inline constexpr ErrorKind kErrPackageNotCached{"package not cached"};

// A schema that was found once is copied to the store, and so outlives its package file. `arch`
// only names that file.
class SchemaResolver {
 public:
  SchemaResolver(db::Database& db, const PackageCache& cache) : db_(db), cache_(cache) {}

  Result<ComponentSchema> GetWizardComponentSchema(const Context& ctx, const std::string& component,
                                                   const std::string& arch) const;
  Result<ComponentSchema> GetInstalledComponentSchema(const Context& ctx,
                                                      const std::string& component,
                                                      const std::string& arch) const;
  // Of the wizard's schema. A profile without a name takes its key.
  Result<std::vector<Profile>> GetComponentProfiles(const Context& ctx,
                                                    const std::string& component,
                                                    const std::string& arch) const;

 private:
  Result<ComponentSchema> resolvePinnedSchema(const Context& ctx, const PackageID& id) const;
  std::optional<ComponentSchema> storedSchema(const PackageID& id) const;

  db::Database& db_;
  const PackageCache& cache_;
};

}  // namespace tovak::setup
