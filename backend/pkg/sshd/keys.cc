#include "backend/pkg/sshd/keys.h"

#include <optional>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/crypto/encoding.h"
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

std::string sshNumber(uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

std::string sshString(const std::string& bytes) { return sshNumber(bytes.size()) + bytes; }

// As an unencrypted key file of OpenSSH.
std::string toOpenSsh(const crypto::PrivateKey& ed25519) {
  constexpr size_t kKeySize = 32, kBlockSize = 8;
  const auto raw = [](const std::string& der) { return der.substr(der.size() - kKeySize); };
  const std::string seed = raw(ed25519.TraditionalDer()), point = raw(ed25519.Public().Der());
  const std::string public_key = sshString("ssh-ed25519") + sshString(point);
  const std::string check = sshNumber(0), none = sshString("none"), empty = sshString("");

  std::string secret = check + check + public_key + sshString(seed + point) + empty;
  for (char padding = 1; secret.size() % kBlockSize != 0; ++padding) secret += padding;
  return crypto::PemEncode("OPENSSH PRIVATE KEY", std::string("openssh-key-v1") + '\0' + none +
                                                      none + empty + sshNumber(1) +
                                                      sshString(public_key) + sshString(secret));
}

Result<Key> parsePrivateKey(std::string pem) {
  // From PKCS #8, libssh 0.10 reads an Ed25519 key without its public half, and then cannot use it.
  if (const auto key = crypto::PrivateKey::ParsePem(pem);
      key && key->Public().type() == crypto::KeyType::kEd25519) {
    pem = toOpenSsh(*key);
  }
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
