/*
 * Holds the two tables that let one set of download code serve both kinds of build. Each table
 * also carries a function for the key of the running build: a digest from the store for one, a
 * build id asked of vozida for the other.
 */
#include "backend/cmd/korvend/internal/applianceupgrade/channel.h"

namespace tovak::applianceupgrade {
namespace {

Result<std::string> readApplianceCoreHash(const Context&, const Environment& env) {
  return env.store.ApplianceCoreHash();
}

// A failed status query leaves through TRY, so the caller gets an error and not an empty key,
// which would mean "not known".
Result<std::string> getActiveOSImageBuildID(const Context& ctx, const Environment& env) {
  return TRY(vozidaclient::GetPartitionStatus(ctx, env.vozida)).ActiveOSImage().build_id;
}

}  // namespace

// With by_build_id off, rows keep an empty build id, and the digest alone tells two builds of one
// version apart.
const ReleaseChannel kApplianceCoreChannel{
    .kind = kApplianceCore,
    .skip_variable = "LAUNCHER_SKIP_SELF_UPDATE",
    .extension = ".apk",
    .by_build_id = false,
    .extracted = true,
    .installed_version = &CurrentVersions::appliance_core,
    .current_key = readApplianceCoreHash,
    .names = {.display = "appliance-core",
              .update = "appliance-core",
              .title = "Appliance core",
              .announcement = "appliance-core version",
              .store = "appliance-core upgrade",
              .source = "appliance-core",
              .response = "Appliance-core download response",
              .file = "appliance-core APK",
              .file_title = "Appliance-core APK"},
};

// Since extracted is off, HandleUpdate stores the row without checking the staging directory for
// room.
const ReleaseChannel kOSImageChannel{
    .kind = kOSImage,
    .skip_variable = "LAUNCHER_SKIP_OS_UPDATE",
    .extension = ".img.xz",
    .by_build_id = true,
    .extracted = false,
    .installed_version = &CurrentVersions::os_image,
    .current_key = getActiveOSImageBuildID,
    .names = {.display = "OS image",
              .update = "OS update",
              .title = "OS update",
              .announcement = "OS update",
              .store = "OS update",
              .source = "OS updates",
              .response = "OS updates download response",
              .file = "OS update bundle",
              .file_title = "OS update bundle"},
};

}  // namespace tovak::applianceupgrade
