#include "backend/pkg/sshd/keys.h"

#include <optional>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/crypto/key.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::sshd {
namespace {

// From "<type> <base64> [comment]".
std::optional<std::string> parsePublicKey(std::string_view line) {
  const auto fields = text::Fields(line);
  if (fields.size() < 2) return std::nullopt;
  const ssh_keytypes_e type = ssh_key_type_from_name(std::string(fields[0]).c_str());
  ssh_key parsed = nullptr;
  if (type == SSH_KEYTYPE_UNKNOWN ||
      ssh_pki_import_pubkey_base64(std::string(fields[1]).c_str(), type, &parsed) != SSH_OK) {
    return std::nullopt;
  }
  return WireEncoding(Key(parsed).get());
}

// Options end at the first blank outside quotes.
std::string_view afterOptions(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"' && (i == 0 || line[i - 1] != '\\')) quoted = !quoted;
    if (!quoted && (line[i] == ' ' || line[i] == '\t')) return line.substr(i);
  }
  return {};
}

Result<Key> parsePrivateKey(const std::string& pem) {
  ssh_key parsed = nullptr;
  // Given no passphrase at all, the library would ask the terminal for one.
  if (ssh_pki_import_privkey_base64(pem.c_str(), "", nullptr, nullptr, &parsed) != SSH_OK) {
    return Fail("ssh: no key found");
  }
  return Key(parsed);
}

Result<Key> createHostKey(const std::string& path) {
  const std::string pem = TRY(crypto::PrivateKey::GenerateEd25519(), "generate ed25519").Pem();
  TRY(os::MkdirAll(os::Dir(path), 0700));
  TRY(os::ReplaceFile(path, pem, {.mode = 0600}), "write {}", path);
  Key key = TRY(parsePrivateKey(pem), "parse generated key");
  launcherlog::Info("[sshd] Generated new host key at {}", path);
  return key;
}

}  // namespace

std::string WireEncoding(ssh_key key) {
  char* encoded = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &encoded) != SSH_OK) return {};
  return Owned<char*, ssh_string_free_char>(encoded).get();
}

Result<std::string> ParseAuthorizedKey(std::string_view text) {
  for (std::string_view line : text::Lines(text)) {
    line = text::TrimSpace(line);
    if (line.starts_with('#')) continue;
    if (auto key = parsePublicKey(line)) return *key;
    if (auto key = parsePublicKey(afterOptions(line))) return *key;
  }
  return Fail("ssh: no key found");
}

Result<Key> LoadOrCreateHostKey(const std::string& path) {
  const auto stored = os::ReadFile(path);
  if (os::IsNotExist(stored)) return createHostKey(path);
  auto key = parsePrivateKey(TRY(stored));
  if (key) return key;
  launcherlog::Warn("[sshd] Existing host key {} is unreadable, regenerating: {}", path,
                    key.error());
  return createHostKey(path);
}

}  // namespace tovak::sshd
