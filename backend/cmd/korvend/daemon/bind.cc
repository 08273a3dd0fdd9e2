#include "backend/cmd/korvend/daemon/bind.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/file.h"
#include "base/text/text.h"
#include "base/yaml/yaml.h"

namespace tovak::daemon {
namespace {

using registration::BindRequest;
using registration::BindResponse;

constexpr int kAttempts = 5;
constexpr Duration kFirstPause = 2s;

Result<std::string> readYamlKey(const std::string& path, const std::string& key) {
  const std::string content = TRY(os::ReadFile(path), "failed to read {}", path);
  const json::Value mapping = TRY(yaml::ParseMapping(content), "failed to parse YAML {}", path);
  if (!mapping.contains(key)) return Fail("key {} not found in {}", text::Quote(key), path);
  const json::Value& value = json::Member(mapping, key);
  std::string id = value.is_null() ? "" : json::ToText(value);
  if (id.empty()) return Fail("key {} is empty in {}", text::Quote(key), path);
  return id;
}

Result<std::string> readBinaryUint32(const std::string& path) {
  const os::File file = TRY(os::File::Open(path), "failed to open {}", path);
  std::array<char, 4> bytes;
  if (TRY(file.ReadAt(0, bytes), "failed to read binary_uint32 from {}", path) != bytes.size()) {
    return Fail("failed to read binary_uint32 from {}: unexpected EOF", path);
  }
  uint32_t id = 0;
  for (char byte : bytes) id = id << 8 | static_cast<uint8_t>(byte);
  return fmt::format("{:x}", id);
}

std::optional<BindResponse> bindWithRetries(const Context& ctx, const Binder& binder,
                                            const std::string& tenant, const BindRequest& request) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto reply = binder.client.Bind(ctx, tenant, request);
    if (reply) return *reply;
    launcherlog::Warn("[Bind] Attempt {}/{} failed for {}/{}: {}", attempt, kAttempts,
                      request.component_type, request.component_id, reply.error());
    if (attempt < kAttempts && !ctx.Sleep(kFirstPause * (1 << (attempt - 1)), binder.clock)) {
      return std::nullopt;
    }
  }
  launcherlog::Error("[Bind] All {} attempts failed to bind launcher to {}/{}", kAttempts,
                     request.component_type, request.component_id);
  return std::nullopt;
}

// The registration may have been renewed or reset while the attempts went on. Says whether it was
// still the one that was bound.
Result<bool> storeSSHCredentials(db::Database& db, const std::string& launcher_id,
                                 const BindResponse& reply) {
  bool stored = false;
  TRY(db.GetDB().Transaction([&]() -> Result<void> {
    auto latest = TRY(db.GetRegistration());
    if (!latest || latest->launcher_id != launcher_id) return {};
    latest->ovix_ssh_public_key = reply.ssh_public_key;
    latest->ovix_ssh_username = reply.ssh_username;
    stored = true;
    return db.SetRegistration(*latest);
  }));
  return stored;
}

}  // namespace

Result<std::string> readComponentID(const setup::BindingConfig& binding,
                                    const std::string& data_dir) {
  const std::string path = text::ReplaceAll(binding.id_file, "{data}", data_dir);
  if (binding.id_format == "yaml_key") return readYamlKey(path, binding.id_key);
  if (binding.id_format == "binary_uint32") return readBinaryUint32(path);
  return Fail("unsupported id_format {}", text::Quote(binding.id_format));
}

bool Binder::bindLauncherToComponent(const Context& ctx,
                                     const setup::ComponentSchema& schema) const {
  if (!schema.binding) {
    launcherlog::Debug("[Bind] No binding config in schema for {}, skipping", schema.component);
    return false;
  }
  const auto registered = db.GetRegistration().value_or(std::nullopt);
  if (!registered || registered->launcher_id.empty()) {
    launcherlog::Warn("[Bind] Cannot bind: launcher not registered");
    return false;
  }
  const auto id = readComponentID(*schema.binding, data_dir);
  if (!id) {
    launcherlog::Warn("[Bind] Failed to read {} component ID: {}", schema.component, id.error());
    return false;
  }

  const std::string& launcher_id = registered->launcher_id;
  const auto reply = bindWithRetries(ctx, *this, registered->tenant_domain,
                                     {.launcher_id = launcher_id,
                                      .component_id = *id,
                                      .component_type = schema.component,
                                      .is_appliance = is_appliance});
  if (!reply) return false;
  launcherlog::Info("[Bind] Successfully bound launcher {} to {}/{}", launcher_id, schema.component,
                    *id);

  const std::string& known_key = registered->ovix_ssh_public_key;
  if (reply->ssh_public_key.empty() || reply->ssh_public_key == known_key) {
    return is_appliance && !known_key.empty();
  }
  const auto stored = storeSSHCredentials(db, launcher_id, *reply);
  if (!stored) {
    launcherlog::Error("[Bind] Failed to persist SSH credentials returned by bind: {}",
                       stored.error());
  } else if (*stored) {
    launcherlog::Info("[Bind] Persisted SSH credentials returned by OVIX bind for launcher {}",
                      launcher_id);
  }
  return stored.value_or(false);
}

}  // namespace tovak::daemon
