// Fills the data volume with what the installed system needs at its first boot.

#include <fmt/ranges.h>

#include <map>

#include "base/json/json.h"
#include "base/os/file.h"
#include "base/text/text.h"
#include "ferrow/src/engine/commands.h"
#include "ferrow/src/engine/medium.h"
#include "ferrow/src/engine/steps.h"

namespace tovak::ferrow {
namespace {

constexpr char kBundleName[] = "tovak-appliance-core.apk";
constexpr char kScratch[] = "/tmp/tovak-appliance-core";
constexpr char kInstalledManifest[] = "/mnt/c/launcher/appliance-core.manifest.json";
constexpr char kSeeds[] = "/mnt/c/seeds";

// Parents such as /mnt/c/launcher are not listed, so make_directory has to create them too. The
// .lv_bulk entries are the sources of the bind mounts in create_layout.
constexpr const char* kLayout[] = {
    "/mnt/c/.lv_bulk/data",
    "/mnt/c/.lv_bulk/logs",
    "/mnt/c/data",
    "/mnt/c/logs",
    "/mnt/c/vozida",
    "/mnt/c/vozida/staged",
    "/mnt/c/tolvi",
    "/mnt/c/tolvi/staged",
    "/mnt/c/grub",
    "/mnt/c/launcher/staged",
    "/mnt/c/launcher/cache",
    "/mnt/c/launcher/config",
    "/mnt/c/launcher/certs",
    kSeeds,
    "/mnt/c/software",
    "/mnt/c/etc_overlay/upper",
    "/mnt/c/etc_overlay/work",
};

struct Program {
  const char* name;
  const char* staged_directory;
};

// Each program listed here must be in the bundle's manifest and in its bin directory, or staging
// fails. A manifest component without a row here is reported but not staged.
constexpr Program kPrograms[] = {
    {"korvend", "/mnt/c/launcher/staged"},
    {"vozida", "/mnt/c/vozida/staged"},
    {"tolvi", "/mnt/c/tolvi/staged"},
};

struct ManifestComponent {
  std::string sha256;

  static constexpr auto kFields = json::Fields(json::Field("sha256", &ManifestComponent::sha256));
};

struct BundleManifest {
  std::string version;
  uint64_t release = 0;
  std::map<std::string, ManifestComponent> components;

  static constexpr auto kFields =
      json::Fields(json::Field("version", &BundleManifest::version),
                   json::Field("release", &BundleManifest::release),
                   json::Field("components", &BundleManifest::components));
};

Result<> make_directory(const std::string& path) {
  TRY(create_directories(path), "mkdir {}", path);
  return {};
}

std::string side_car(const std::string& path) { return path + ".sha256"; }

// Compares the bundle's digest with the one in its side-car file. It must succeed before
// extract_bundle unpacks anything.
Result<> verify_bundle(const InstallEngine& engine, const std::string& bundle) {
  // Checking both files first gives an error that names the missing one.
  for (const std::string& path : {bundle, side_car(bundle)}) {
    if (!os::Exists(path)) return Fail("{} not found on ISO at {}", os::Base(path), path);
  }
  engine.report("Verifying appliance-core bundle SHA256...");
  const std::string expected = TRY(read_digest_file(side_car(bundle)));
  const std::string actual = TRY(file_sha256(bundle));
  if (expected != actual) {
    return Fail("appliance-core bundle SHA mismatch: expected={} actual={}", expected, actual);
  }
  engine.report("Bundle SHA OK ({}...)", actual.substr(0, 16));
  return {};
}

Result<> extract_bundle(const InstallEngine& engine, const std::string& bundle) {
  // Leftovers of an earlier attempt must go, since find_bundle_manifest looks into every directory
  // here and could pick up a stale manifest.
  run_command_unchecked({"rm", "-rf", kScratch});
  TRY(make_directory(kScratch));
  engine.report("Extracting appliance-core bundle...");
  TRY(run_command({"tar", "-xzf", bundle, "-C", kScratch}));
  return {};
}

// A bundle may or may not wrap its content in one directory.
Result<std::string> find_bundle_manifest() {
  std::vector<std::string> roots = entries_of(kScratch);
  // Lstat does not follow links, so a symbolic link to a directory is dropped as well.
  std::erase_if(roots, [](const std::string& entry) {
    const auto info = os::Lstat(entry);
    return !info || !info->IsDir();
  });
  // The scratch directory itself is tried last, so a manifest inside a wrapping directory wins
  // over one at the top.
  roots.push_back(kScratch);
  for (const std::string& root : roots) {
    if (std::string path = root + "/manifest.json"; os::Exists(path)) return path;
  }
  return Fail("manifest.json not found inside extracted bundle under {}", kScratch);
}

Result<BundleManifest> read_bundle_manifest(const std::string& path) {
  const std::string text = TRY(os_cause(os::ReadFile(path)), "read manifest {}", path);
  return TRY(json::ReadStrict<BundleManifest>(text), "parse manifest {}", path);
}

// Checks the manifest entry, the binary's presence and its digest before it touches the data
// volume. For korvend, bin/korvend under the bundle root ends up as
// /mnt/c/launcher/staged/korvend.
Result<> stage_program(const InstallEngine& engine, const Program& program,
                       const BundleManifest& manifest, const std::string& bundle_root) {
  const auto& [name, directory] = program;
  const auto component = manifest.components.find(name);
  if (component == manifest.components.end()) return Fail("manifest missing component '{}'", name);

  const std::string source = os::Join(bundle_root, "bin", name);
  if (!os::Exists(source)) return Fail("bundle missing binary '{}' at {}", name, source);
  const std::string& expected = component->second.sha256;
  const std::string actual = TRY(file_sha256(source));
  if (expected != actual) {
    return Fail("binary '{}' SHA mismatch: expected={} actual={}", name, expected, actual);
  }

  const std::string staged = os::Join(directory, name);
  TRY(make_directory(directory));
  TRY(os_cause(os::CopyFile(source, staged)), "copy {} → {}", source, staged);
  // Setting the mode explicitly makes the program executable whatever mode the archive or the copy
  // gave it.
  TRY(run_command({"chmod", "0755", staged}));
  engine.report("Staged {} → {} (sha256 verified)", name, staged);
  return {};
}

// Byte for byte, so that corrin also gets the keys that mean nothing here.
Result<> install_manifest(const InstallEngine& engine, const std::string& manifest) {
  TRY(create_directories(os::Dir(kInstalledManifest)), "mkdir manifest parent");
  TRY(os_cause(os::CopyFile(manifest, kInstalledManifest)), "install manifest at {}",
      kInstalledManifest);
  engine.report("Manifest installed at {}", kInstalledManifest);
  return {};
}

// A missing directory gives an empty list, because seeds are optional. A directory that exists but
// cannot be read is an error.
Result<std::vector<std::string>> list_seeds(const std::string& directory) {
  std::vector<std::string> seeds;
  if (!os::IsDir(directory)) return seeds;
  const auto names = TRY(os_cause(os::ListDir(directory)), "read seed directory {}", directory);
  for (const std::string& name : names) {
    const std::string path = os::Join(directory, name);
    // A side-car such as "a.release.tar.sha256" does not end in ".release.tar" and is left out;
    // verify_seed and stage_seeds derive its path from the archive's.
    if (name.ends_with(".release.tar") && text::IsValidUtf8(name) && os::IsRegular(path)) {
      seeds.push_back(path);
    }
  }
  return seeds;
}

Result<> verify_seed(const std::string& seed) {
  const std::string expected = TRY(read_digest_file(side_car(seed)));
  const std::string actual = TRY(file_sha256(seed));
  if (expected == actual) return {};
  return Fail("seed archive SHA mismatch for {}: expected={} actual={}", seed, expected, actual);
}

// With a `suffix` the file is written under another name first, and appears only when it is whole.
Result<> copy_to_seeds(const std::string& source, std::string_view suffix = "") {
  const std::string destination = os::Join(kSeeds, os::Base(source));
  // With ".partial", "a.release.tar" is first written as "/mnt/c/seeds/a.release.tar.partial".
  // With no suffix, this is the destination itself.
  const std::string written = fmt::format("{}{}", destination, suffix);
  // The result of the removal is ignored so that the caller sees why the copy failed.
  if (auto copied = os_cause(os::CopyFile(source, written)); !copied) {
    (void)os::Remove(written);
    return Fail(copied.error(), "copy {} to {}", source, destination);
  }
  // The mode is set before the rename, so a file copied with a suffix already has it when its
  // final name appears.
  TRY(os_cause(os::Chmod(written, 0644)), "chmod {}", written);
  if (suffix.empty()) return {};
  TRY(os_cause(os::Rename(written, destination)), "rename {} to {}", written, destination);
  return {};
}

}  // namespace

// Mounts the volumes from the outside in and then builds the tree on them. The later staging steps
// write below /mnt/c and need this step to have run.
Result<> create_layout(InstallEngine& engine) {
  // A failed modprobe is not an error by itself; the mounts below are checked.
  run_command_unchecked({"modprobe", "ext4"});
  run_command_unchecked({"modprobe", "vfat"});
  TRY(mount_at(kDataVolume, "/mnt/c"));
  // The bulk volume's mount point lies inside the data volume, so it comes second. Both mounts
  // precede the loop below, or the .lv_bulk directories would be created on the data volume and
  // then hidden by the mount.
  TRY(mount_at(kBulkVolume, "/mnt/c/.lv_bulk"));

  engine.report("Creating directory structure...");
  for (const char* directory : kLayout) TRY(make_directory(directory));
  // A bind mount needs both directories to exist, hence its place after the loop. From here on,
  // what is written to /mnt/c/data lands on the bulk volume.
  TRY(run_command({"mount", "--bind", "/mnt/c/.lv_bulk/data", "/mnt/c/data"}));
  TRY(run_command({"mount", "--bind", "/mnt/c/.lv_bulk/logs", "/mnt/c/logs"}));
  return {};
}

Result<> stage_appliance_core(InstallEngine& engine) {
  const std::string bundle = os::Join(TRY(find_install_medium()), kBundleName);
  TRY(verify_bundle(engine, bundle));
  TRY(extract_bundle(engine, bundle));

  const std::string manifest_path = TRY(find_bundle_manifest());
  const BundleManifest manifest = TRY(read_bundle_manifest(manifest_path));
  std::vector<std::string> names;
  for (const auto& [name, component] : manifest.components) names.push_back(name);
  engine.report("Bundle version={} release={} components={}", manifest.version, manifest.release,
                names);

  for (const Program& program : kPrograms) {
    // The directory that holds the manifest is taken as the bundle root, whether or not the
    // archive has a wrapping directory.
    TRY(stage_program(engine, program, manifest, os::Dir(manifest_path)));
  }
  // The manifest goes in last, so this run installs it only after every program in kPrograms has
  // been staged.
  TRY(install_manifest(engine, manifest_path));
  // Reached on success only. After a failure the scratch directory stays until the next
  // extract_bundle clears it.
  run_command_unchecked({"rm", "-rf", kScratch});
  return {};
}

// Having no seeds counts as success. Once there is at least one, the key and a matching digest for
// every archive are required.
Result<> stage_seeds(InstallEngine& engine) {
  const std::string directory = os::Join(TRY(find_install_medium()), "seed");
  engine.report("Verifying and copying component seeds...");
  const std::vector<std::string> seeds = TRY(list_seeds(directory));
  if (seeds.empty()) {
    engine.report("No component seeds found on install media");
    return {};
  }

  const std::string key = os::Join(directory, "trusted.pub");
  if (!os::IsRegular(key)) {
    return Fail("trusted.pub not found alongside seed archives in {}", directory);
  }
  // All archives are verified before the first is copied, so one bad seed keeps the whole set off
  // the data volume.
  for (const std::string& seed : seeds) TRY(verify_seed(seed));

  TRY(make_directory(kSeeds));
  TRY(copy_to_seeds(key));
  for (const std::string& seed : seeds) {
    // The archive gets its final name only when complete, and its side-car follows. A failure
    // between the two leaves an archive without a side-car.
    TRY(copy_to_seeds(seed, ".partial"));
    TRY(copy_to_seeds(side_car(seed)));
  }
  // The message names the path on the installed system, where /mnt/c becomes /opt/tovak.
  engine.report("Installed {} component seed archive(s) to /opt/tovak/seeds", seeds.size());
  return {};
}

}  // namespace tovak::ferrow
