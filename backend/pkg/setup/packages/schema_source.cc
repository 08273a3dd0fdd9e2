/*
 * Resolves a component's schema from a development file, the database or a package file, in that
 * order. The wizard and installed lookups differ only in where they read the version and digest:
 * the first from the wizard's saved progress, the second from the database's record of the
 * installed component. Both then go through resolvePinnedSchema, which writes what it extracts
 * back to the database. A failing development file or stored text only moves the search on to the
 * next source, but a missing version or digest ends it.
 */
#include "backend/pkg/setup/packages/schema_source.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/archive/gzip.h"
#include "base/archive/tar.h"
#include "base/os/env.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using launcherlog::Debug;
using launcherlog::Info;
using launcherlog::Warn;
using text::Quote;

void logLocalSchema(const ComponentSchema& schema) {
  Info("[DEV MODE] Successfully loaded schema for {} v{} (release {})", schema.component,
       schema.version, schema.release);
  Debug("[DEV MODE] Found {} parameters, {} profiles, {} install_modes", schema.parameters.size(),
        schema.profiles.size(), schema.install_modes.size());
  for (const auto& [key, mode] : schema.install_modes) {
    Debug("[DEV MODE] install_mode[{}]: name={}, requires_token={}, token_prompt={}", key,
          Quote(mode.name), mode.requires_token, Quote(mode.token_prompt));
  }
  if (const auto& logging = schema.logging) {
    Debug("[DEV MODE] Logging config: color={}, format.timestamp={}, format.level={}",
          Quote(logging->color), Quote(logging->format.timestamp), Quote(logging->format.level));
  } else {
    Debug("[DEV MODE] Logging config: nil");
  }
}

// `purpose` is "wizard" or "installed".
std::optional<ComponentSchema> developmentSchema(std::string_view purpose,
                                                 const std::string& component) {
  // True for kLocal and kOverride alike; the two differ only in whether the metadata is made up
  // too.
  if (!ShouldUseLocalSchema()) return std::nullopt;
  Debug("[DEV MODE] Attempting to load {} schema from local file (source={})", purpose,
        json::NameOf(GetSchemaSource()));
  auto schema = LoadSchemaFromLocalFile(component);
  if (!schema) {
    // A missing or broken file is no error to the caller: the empty result sends it on to the
    // pinned package.
    Warn("[DEV MODE] Failed to load local schema: {}, falling back to pinned cache",
         schema.error());
    return std::nullopt;
  }
  Info("[DEV MODE] Successfully loaded {} schema from local file", purpose);
  return *schema;
}

// Treats the package as a gzipped tar and reads entry by entry until a name matches, so a package
// without a schema is read to its end.
Result<std::string> readSchemaEntry(const std::string& apk_path) {
  auto file = TRY(archive::FileSource(apk_path), "failed to open APK");
  archive::TarReader tar(
      TRY(archive::GunzipSource(std::move(file)), "failed to create gzip reader"));
  while (true) {
    auto entry = TRY(tar.Next(), "failed to read tar entry");
    if (!entry) return Fail("schema.yaml not found in APK");
    // A suffix test: "usr/share/schema.yaml" matches, but so does "old-schema.yaml", and the first
    // match wins.
    if (!entry->name.ends_with("schema.yaml")) continue;
    Debug("[Schema Extract] Found schema at: {}", entry->name);
    return TRY(tar.ReadAll(), "failed to read schema file");
  }
}

// The version chosen for the component goes before the one in the join plan; empty means that
// neither is known. A version from the plan is not enough by itself, since resolvePinnedSchema
// also needs the digest from the wizard's component state.
std::string resolveVersionFromWizardState(const WizardProgress& progress) {
  if (const std::string& version = progress.component.version; !version.empty()) {
    Debug("[Schema] Using version {} from wizard component state", version);
    return version;
  }
  auto plan = progress.GetProvisioningData();
  if (!plan || plan->version.empty()) return "";
  Debug("[Schema] Using version {} from provisioning data", plan->version);
  return plan->version;
}

// The store keys a schema by its package's digest, which is not known here: this only takes note.
void StoreComponentSchema(const std::string& component, const std::string& version) {
  Debug("[Schema] Stored schema for {} v{}", component, version);
}

// Turns only "no such row" into an empty value, which later ends as kErrPackageNotCached. Other
// database errors stay errors, so a failing database isn't mistaken for a component that was never
// installed.
Result<std::string> emptyIfNoRow(Result<std::string> column) {
  if (!column && column.error().Is(sqlite::kErrNoRows)) return "";
  return column;
}

// Keeps the kind kErrPackageNotCached while adding detail, so callers can still test for it. For
// "ovix" the text starts "package not cached for ovix".
Failure notCached(std::string_view detail) {
  return Fail(
      Error(kErrPackageNotCached, fmt::format("{} for {}", kErrPackageNotCached.message, detail)));
}

}  // namespace

// Without LAUNCHER_SCHEMA_DIR the answer is kApk, whatever LAUNCHER_SCHEMA_SOURCE says. With it,
// an unset source means "local", and a name that isn't known falls back to kApk. The environment
// is read on every call.
SchemaSource GetSchemaSource() {
  if (os::Getenv("LAUNCHER_SCHEMA_DIR").empty()) return SchemaSource::kApk;
  return json::FromName<SchemaSource>(os::Getenv("LAUNCHER_SCHEMA_SOURCE", "local"))
      .value_or(SchemaSource::kApk);
}

Result<ComponentSchema> LoadSchemaFromLocalFile(const std::string& component) {
  const std::string dir = os::Getenv("LAUNCHER_SCHEMA_DIR");
  if (dir.empty()) return Fail("LAUNCHER_SCHEMA_DIR not set");
  const std::string path = os::Join(dir, component, "schema.yaml");
  // The name becomes part of the path, so it is checked before the disk is touched, and a refused
  // name is reported like a missing file. Other Stat errors pass on to ReadFile, which reports the
  // cause.
  if (!os::IsSafeName(component) || os::IsNotExist(os::Stat(path))) {
    return Fail("schema file not found: {}", path);
  }
  Info("[DEV MODE] Loading schema from local file: {}", path);
  const std::string raw = TRY(os::ReadFile(path), "failed to read local schema");
  ComponentSchema schema = TRY(ParsePackagedSchema(raw), "failed to parse local schema");
  logLocalSchema(schema);
  return schema;
}

// Returns the text along with the parsed form because resolvePinnedSchema stores the text, and
// storedSchema parses it again on later calls.
Result<ExtractedSchema> ExtractSchemaFromAPKWithRaw(const std::string& apk_path) {
  Info("[Schema Extract] Opening APK: {}", apk_path);
  std::string raw = TRY(readSchemaEntry(apk_path));
  Debug("[Schema Extract] Schema size: {} bytes", raw.size());
  ComponentSchema schema = TRY(ParsePackagedSchema(raw), "failed to parse schema");
  Info("[Schema Extract] Successfully parsed schema for {} v{} (release {})", schema.component,
       schema.version, schema.release);
  Debug("[Schema Extract] Found {} parameters, {} profiles", schema.parameters.size(),
        schema.profiles.size());
  return ExtractedSchema{std::move(schema), std::move(raw)};
}

Result<ComponentSchema> ExtractSchemaFromAPK(const std::string& apk_path) {
  return TRY(ExtractSchemaFromAPKWithRaw(apk_path)).schema;
}

// Only the component name is compared with the package; `version` goes no further than the log
// line of StoreComponentSchema.
Result<ComponentSchema> GetComponentSchema(const std::string& component, const std::string& version,
                                           const std::string& apk_path) {
  ComponentSchema schema = TRY(ExtractSchemaFromAPK(apk_path), "failed to extract schema");
  if (schema.component != component) {
    return Fail("schema component mismatch: expected {}, got {}", component, schema.component);
  }
  StoreComponentSchema(component, version);
  return schema;
}

Result<ComponentSchema> SchemaResolver::GetWizardComponentSchema(const Context& ctx,
                                                                 const std::string& component,
                                                                 const std::string& arch) const {
  Debug("[Schema] Getting pinned wizard schema for {} ({})", component, arch);
  if (auto schema = developmentSchema("wizard", component)) return *schema;

  // Version and digest start out empty and stay so if the wizard has no progress or has chosen
  // another component. resolvePinnedSchema then answers kErrPackageNotCached instead of picking
  // some other version.
  PackageID id{.component = component, .arch = arch};
  if (auto progress = GetWizardChoice(ctx, db_);
      progress && progress->component.package == component) {
    id.version = resolveVersionFromWizardState(*progress);
    id.sha256 = progress->component.sha256;
  }
  return resolvePinnedSchema(ctx, id);
}

Result<ComponentSchema> SchemaResolver::GetInstalledComponentSchema(const Context& ctx,
                                                                    const std::string& component,
                                                                    const std::string& arch) const {
  Debug("[Schema] Getting pinned installed schema for {} ({})", component, arch);
  if (auto schema = developmentSchema("installed", component)) return *schema;

  const std::string version = TRY(emptyIfNoRow(db_.GetMainComponentVersion(component)),
                                  "failed to read installed version for {}", component);
  const std::string hash = TRY(emptyIfNoRow(db_.GetMainComponentHash(component)),
                               "failed to read installed hash for {}", component);
  // Filled by position: component, version, arch, digest.
  return resolvePinnedSchema(ctx, {component, version, arch, hash});
}

Result<std::vector<Profile>> SchemaResolver::GetComponentProfiles(const Context& ctx,
                                                                  const std::string& component,
                                                                  const std::string& arch) const {
  Debug("[Profiles] Getting profiles for {} ({})", component, arch);
  auto schema =
      TRY(GetWizardComponentSchema(ctx, component, arch), "failed to load schema for profiles");
  // An empty list is a failure here, so a caller that succeeds has at least one profile.
  if (schema.profiles.empty()) return Fail("no profiles defined in schema");

  std::vector<Profile> profiles;
  std::vector<std::string> keys;
  for (auto& [key, profile] : schema.profiles) {
    // A profile under the key "small" that has no name is returned as "small". This changes only
    // the local copy of the schema, not the stored text.
    if (profile.name.empty()) profile.name = key;
    profiles.push_back(std::move(profile));
    keys.push_back(key);
  }
  Debug("[Profiles] Found {} profiles: {}", keys.size(), json::ToText(keys));
  return profiles;
}

Result<ComponentSchema> SchemaResolver::resolvePinnedSchema(const Context& ctx,
                                                            const PackageID& id) const {
  // Both parts are required: a version alone doesn't say which build is meant, and the digest is
  // part of the key in the store and in the cache.
  if (id.version.empty() || id.sha256.empty()) {
    return notCached(fmt::format("{}: no recorded identity (version={} sha={})", id.component,
                                 Quote(id.version), Quote(id.sha256)));
  }
  // Asked before the cache, so a schema stored earlier is found even when its package file is
  // gone.
  if (auto schema = storedSchema(id)) return *schema;

  auto path = cache_.CheckPackageCache(ctx, id);
  if (!path) return notCached(fmt::format("{} (pinned sha {})", id.component, id.sha256));
  auto extracted =
      TRY(ExtractSchemaFromAPKWithRaw(*path), "failed to extract schema from pinned APK");
  // A failed write is only logged, because the schema is already in hand; a later call can extract
  // it again while the package is cached.
  if (auto stored = db_.SetCachedSchema(id.component, id.version, id.sha256, extracted.raw)) {
    Debug("[Schema] Cached pinned schema for {} v{} in database", id.component, id.version);
  } else {
    Warn("[Schema] Failed to cache pinned schema in DB: {}", stored.error());
  }
  return extracted.schema;
}

// Empty on a lookup error, on empty text and on text that no longer parses. In each case the
// caller goes back to the package file and writes the fresh text under the same key, so a bad
// entry doesn't block the lookup.
std::optional<ComponentSchema> SchemaResolver::storedSchema(const PackageID& id) const {
  auto raw = db_.GetCachedSchema(id.component, id.version, id.sha256);
  if (!raw) {
    Warn("[Schema] DB cache lookup failed for pinned {} v{}: {}", id.component, id.version,
         raw.error());
  }
  if (!raw || raw->empty()) return std::nullopt;

  Debug("[Schema] Found pinned cached schema for {} v{} in database", id.component, id.version);
  auto schema = ParsePackagedSchema(*raw);
  if (!schema) {
    Warn("[Schema] Failed to parse pinned cached schema: {}, re-extracting", schema.error());
    return std::nullopt;
  }
  return *schema;
}

}  // namespace tovak::setup
