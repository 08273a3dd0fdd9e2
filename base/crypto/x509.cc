/*
 * Reads, creates and verifies X.509 certificates and signing requests on top of OpenSSL. A
 * Certificate shares one reference-counted handle, and its accessors decode fields from it on each
 * call. Names pass through one attribute table in both directions. Verify builds a path to the
 * system's roots or to a given list, lets OpenSSL check signatures, dates and host name, and then
 * checks the permitted usages itself. OpenSSL's many path errors are folded into a few that
 * callers can tell apart.
 */
#include "base/crypto/x509.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "base/crypto/encoding.h"
#include "base/crypto/openssl.h"
#include "base/os/env.h"
#include "base/sync/guarded.h"

namespace tovak::crypto {
namespace {

using openssl::Bytes;
using openssl::Own;
using openssl::Require;

// Reading and writing both walk this table, so an attribute added here works in both directions.
// Its order is also the order of the entries in a written name.
constexpr std::pair<int, std::string Name::*> kAttributes[] = {
    {NID_countryName, &Name::country},
    {NID_stateOrProvinceName, &Name::province},
    {NID_localityName, &Name::locality},
    {NID_organizationName, &Name::organization},
    {NID_organizationalUnitName, &Name::organizational_unit},
    {NID_commonName, &Name::common_name},
};

// The conversion allocates a buffer, which is released after the text has been copied. A negative
// size means failure and gives an empty text, as an empty value does.
std::string textOf(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  int size = ASN1_STRING_to_UTF8(&utf8, value);
  Defer release([&] { OPENSSL_free(utf8); });
  return size > 0 ? std::string(reinterpret_cast<char*>(utf8), size) : "";
}

Name readName(const X509_NAME* native) {
  Name name;
  for (auto [nid, member] : kAttributes) {
    // Searching from -1 finds the first entry, so of a repeated attribute only the first value is
    // kept.
    int index = X509_NAME_get_index_by_NID(native, nid, -1);
    if (index < 0) continue;
    name.*member = textOf(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(native, index)));
  }
  return name;
}

// Empty attributes are left out. The first entry that OpenSSL refuses ends the loop and makes the
// result false.
bool writeName(const Name& name, X509_NAME* native) {
  return std::ranges::all_of(kAttributes, [&](auto attribute) {
    const std::string& value = name.*attribute.second;
    // Naming the string type lifts OpenSSL's limit of 64 characters, which host names can exceed.
    int type = attribute.first == NID_countryName ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
    return value.empty() || X509_NAME_add_entry_by_NID(native, attribute.first, type, Bytes(value),
                                                       static_cast<int>(value.size()), -1, 0);
  });
}

bool requestDnsNames(X509_REQ* request, std::span<const std::string> dns_names) {
  // Without names the request gets no extension at all, rather than an empty one.
  if (dns_names.empty()) return true;
  auto names = Own<GENERAL_NAMES_free>(GENERAL_NAMES_new());
  for (const std::string& dns_name : dns_names) {
    GENERAL_NAME* name = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_DNS, dns_name.c_str(), 0);
    // After the push the list owns the name and frees it with itself.
    Require(name && sk_GENERAL_NAME_push(names.get(), name));
  }
  STACK_OF(X509_EXTENSION)* extensions = nullptr;
  Defer release([&] { sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free); });
  // The first call creates the stack, as the pointer is still null. The request takes its own
  // encoded copy, so the stack is freed here either way.
  return X509V3_add1_i2d(&extensions, NID_subject_alt_name, names.get(), 0, 0) == 1 &&
         X509_REQ_add_extensions(request, extensions);
}

Time timeOf(const ASN1_TIME* native) {
  std::tm t{};
  if (!ASN1_TIME_to_tm(native, &t)) return {};
  // std::tm counts years from 1900 and months from 0: January 2020 arrives as 120 and 0 and
  // becomes 2020 and 1.
  return Zone::Utc().ToTime(
      {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec});
}

// A stack that borrows its certificates.
auto stackOf(const std::vector<Certificate>& certificates) {
  // This frees the stack but not its elements, so the certificates passed in must outlive it.
  auto release = [](STACK_OF(X509) * stack) { sk_X509_free(stack); };
  std::unique_ptr<STACK_OF(X509), decltype(release)> stack(sk_X509_new_null());
  Require(stack != nullptr);
  for (const Certificate& each : certificates) Require(sk_X509_push(stack.get(), each.native()));
  return stack;
}

// A path that ends at no trusted root, or has a bad signature, counts as an unknown authority.
// Name constraints and all remaining codes, such as an expired certificate, keep OpenSSL's text in
// the message.
Error pathError(int code) {
  std::string message = fmt::format("x509: {}", X509_verify_cert_error_string(code));
  switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return kErrUnknownAuthority;
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return kErrHostname;
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
      return {kErrConstraintViolation, message};
    default:
      return {kErrCertificateInvalid, message};
  }
}

// OpenSSL's own purposes would also ask for key-usage bits that an authority does not have.
bool pathAllows(const STACK_OF(X509) * path, KeyUsage usage) {
  if (usage == KeyUsage::kAny) return true;
  // A certificate without the extended-key-usage extension reports all bits set, so it passes. One
  // that has it must list the wanted usage or "any".
  uint32_t wanted = XKU_ANYEKU | (usage == KeyUsage::kServerAuth ? XKU_SSL_SERVER : XKU_SSL_CLIENT);
  for (int i = 0; i < sk_X509_num(path); ++i) {
    // The limit holds along the whole path: an authority restricted to client certificates cannot
    // vouch for a server, whatever the server's own certificate says.
    if (!(X509_get_extended_key_usage(sk_X509_value(path, i)) & wanted)) return false;
  }
  return true;
}

}  // namespace

Result<Certificate> Certificate::Parse(std::string_view der) {
  X509* parsed = openssl::FromDer(d2i_X509, der);
  if (!parsed) return openssl::Reject("x509: malformed certificate");
  return Certificate(parsed);
}

// Blocks of other types are skipped, but one malformed certificate fails the whole call. Text
// without certificates gives an empty list and no error, so callers must check for that.
Result<std::vector<Certificate>> Certificate::ParsePem(std::string_view text) {
  std::vector<Certificate> certificates;
  for (const PemBlock& block : PemDecode(text)) {
    if (block.type == "CERTIFICATE") certificates.push_back(TRY(Parse(block.bytes)));
  }
  return certificates;
}

// Takes over one reference. Copies share it, and the last one frees the certificate.
Certificate::Certificate(x509_st* certificate) : certificate_(certificate, X509_free) {}

std::string Certificate::Der() const { return openssl::ToDer(i2d_X509, native()); }

std::string Certificate::Pem() const { return PemEncode("CERTIFICATE", Der()); }

Name Certificate::subject() const { return readName(X509_get_subject_name(native())); }

Name Certificate::issuer() const { return readName(X509_get_issuer_name(native())); }

std::vector<std::string> Certificate::dns_names() const {
  auto names = Own<GENERAL_NAMES_free>(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(native(), NID_subject_alt_name, nullptr, nullptr)));
  std::vector<std::string> found;
  // A certificate without the extension gives a null list, whose count is -1, so the loop does not
  // run. The common name is not used instead.
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS) found.push_back(textOf(name->d.dNSName));
  }
  return found;
}

Time Certificate::not_before() const { return timeOf(X509_get0_notBefore(native())); }

Time Certificate::not_after() const { return timeOf(X509_get0_notAfter(native())); }

Result<PublicKey> Certificate::public_key() const {
  // This call adds a reference, which PublicKey takes over and later releases.
  EVP_PKEY* key = X509_get_pubkey(native());
  if (!key) return openssl::Reject("tls: unknown public key algorithm");
  return PublicKey(key);
}

bool Certificate::HasExtension(const std::string& oid) const {
  auto object = Own<ASN1_OBJECT_free>(OBJ_txt2obj(oid.c_str(), /*no_name=*/1));
  return object && X509_get_ext_by_OBJ(native(), object.get(), -1) >= 0;
}

// Checks the signature alone: not the dates, the names, or whether the issuer may act as an
// authority. Verify deals with whole paths.
Result<void> Certificate::CheckSignatureFrom(const Certificate& issuer) const {
  int digest = NID_undef;
  // Splits the signature algorithm into digest and key type, to refuse the old digests before any
  // key is used.
  OBJ_find_sigid_algs(X509_get_signature_nid(native()), &digest, nullptr);
  if (digest == NID_md2 || digest == NID_md4 || digest == NID_md5) {
    return Fail(kErrInsecureAlgorithm);
  }
  PublicKey key = TRY(issuer.public_key());
  if (X509_verify(native(), key.native()) != 1) return openssl::Reject("x509: signature mismatch");
  return {};
}

// Equal means the same encoded bytes, signature included, so two certificates for one key and
// subject can still differ.
bool Certificate::operator==(const Certificate& other) const { return Der() == other.Der(); }

std::string ToPem(std::span<const Certificate> chain) {
  std::string pem;
  for (const Certificate& certificate : chain) pem += certificate.Pem();
  return pem;
}

Result<KeyPair> KeyPair::Parse(std::string_view certificate_pem, std::string_view key_pem) {
  std::vector<Certificate> chain = TRY(Certificate::ParsePem(certificate_pem));
  // Only when there is no certificate does this look for a key, to tell swapped arguments from
  // plain bad input.
  if (chain.empty() && PrivateKey::ParsePem(certificate_pem)) {
    return Fail(
        "tls: failed to find certificate PEM data in certificate input, but did find a private "
        "key; PEM inputs may have been switched");
  }
  if (chain.empty()) return Fail("tls: failed to find any PEM data in certificate input");
  PrivateKey key = TRY(PrivateKey::ParsePem(key_pem));
  // The first certificate must be the one for the key. Those after it are not compared with
  // anything here.
  PublicKey certified = TRY(chain.front().public_key());
  // Types are compared first, so an RSA key beside an ECDSA certificate gets the more precise
  // message.
  if (certified.type() != key.Public().type()) {
    return Fail("tls: private key type does not match public key type");
  }
  if (certified != key.Public()) return Fail("tls: private key does not match public key");
  return KeyPair{std::move(chain), std::move(key)};
}

Result<std::string> CreateCsr(const PrivateKey& key, const Name& subject,
                              std::span<const std::string> dns_names) {
  auto request = Own<X509_REQ_free>(X509_REQ_new());
  const EVP_MD* digest = openssl::SigningDigest(key.native(), Hash::kSha256);
  // The steps stop at the first failure. Signing has to stay last, because it covers the subject,
  // the names and the public key.
  if (!request || !writeName(subject, X509_REQ_get_subject_name(request.get())) ||
      !requestDnsNames(request.get(), dns_names) ||
      !X509_REQ_set_pubkey(request.get(), key.native()) ||
      X509_REQ_sign(request.get(), key.native(), digest) <= 0) {
    return openssl::Failed("x509: create certificate request");
  }
  return openssl::ToDer(i2d_X509_REQ, request.get());
}

Result<Certificate> CreateSelfSigned(const PrivateKey& key, const Name& subject, Time not_before,
                                     Time not_after) {
  auto owned = Own<X509_free>(X509_new());
  X509* x = owned.get();
  // The start time in Unix seconds doubles as the serial number, and the subject is written twice
  // because the certificate is its own issuer. No extensions are added, so the result has no DNS
  // names.
  if (!x || !X509_set_version(x, X509_VERSION_3) ||
      !ASN1_INTEGER_set_int64(X509_get_serialNumber(x), not_before.unix_seconds()) ||
      !writeName(subject, X509_get_subject_name(x)) ||
      !writeName(subject, X509_get_issuer_name(x)) || !X509_set_pubkey(x, key.native()) ||
      !ASN1_TIME_set(X509_getm_notBefore(x), not_before.unix_seconds()) ||
      !ASN1_TIME_set(X509_getm_notAfter(x), not_after.unix_seconds()) ||
      X509_sign(x, key.native(), openssl::SigningDigest(key.native(), Hash::kSha256)) <= 0) {
    return openssl::Failed("x509: create certificate");
  }
  // The result is parsed from the signed bytes, while `owned` frees the object it was built in.
  return Certificate::Parse(openssl::ToDer(i2d_X509, x));
}

// Reading them takes many milliseconds, so it is done once for each place.
std::shared_ptr<X509_STORE> SystemRoots() {
  // The key joins both settings, so if either variable changes, the next call loads a separate
  // store.
  const auto place = os::Getenv("SSL_CERT_FILE") + '\n' + os::Getenv("SSL_CERT_DIR");
  // Allocated once and never destroyed, so it stays usable while the process shuts down.
  static auto& stores = *new Guarded<std::map<std::string, std::shared_ptr<X509_STORE>>>;
  const auto locked = stores.Lock();
  auto& store = (*locked)[place];
  // The lock is held while loading, so threads that arrive together wait for one load and then
  // share its store.
  if (!store) {
    store.reset(X509_STORE_new(), X509_STORE_free);
    X509_STORE_set_default_paths(store.get());
  }
  return store;
}

Result<void> Verify(const Certificate& certificate, const VerifyOptions& options) {
  // These two stacks are only borrowed by the verification state. They are declared before it and
  // so are destroyed after it.
  auto roots = stackOf(options.roots);
  auto intermediates = stackOf(options.intermediates);
  auto store = options.system_roots ? SystemRoots() : nullptr;
  auto state = Own<X509_STORE_CTX_free>(X509_STORE_CTX_new());
  Require(state &&
          X509_STORE_CTX_init(state.get(), store.get(), certificate.native(), intermediates.get()));
  // Without a system store, the given roots are the only trust anchors. If that list is empty, no
  // path can be built.
  if (!store) X509_STORE_CTX_set0_trusted_stack(state.get(), roots.get());

  X509_VERIFY_PARAM* rules = X509_STORE_CTX_get0_param(state.get());
  // Lets a path end at any trusted certificate, even an intermediate or the certificate itself,
  // and not just at a self-signed root.
  X509_VERIFY_PARAM_set_flags(rules, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_auth_level(rules, 1);  // No MD5, no SHA-1, no toy keys.
  // A zero time leaves OpenSSL's default, the current time.
  if (!options.time.IsZero()) X509_VERIFY_PARAM_set_time(rules, options.time.unix_seconds());
  // Only the alternative names count, never the common name, and a wildcard must be a whole label:
  // "*.example.com" can match, "w*.example.com" cannot.
  X509_VERIFY_PARAM_set_hostflags(
      rules, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An empty name skips the host check altogether.
  if (!options.dns_name.empty() &&
      !X509_VERIFY_PARAM_set1_host(rules, options.dns_name.data(), options.dns_name.size())) {
    return Fail(kErrHostname);
  }

  Defer forget_errors(ERR_clear_error);
  if (X509_verify_cert(state.get()) != 1) {
    return Fail(pathError(X509_STORE_CTX_get_error(state.get())));
  }
  // The path belongs to `state`, so `allowed` may be used only while that lives.
  auto allowed = std::bind_front(pathAllows, X509_STORE_CTX_get0_chain(state.get()));
  // With no usages listed, the path must allow server authentication. Otherwise one of the listed
  // usages is enough, but every certificate on the path must allow that same one.
  if (options.usages.empty() ? allowed(KeyUsage::kServerAuth)
                             : std::ranges::any_of(options.usages, allowed)) {
    return {};
  }
  return Fail(
      Error(kErrCertificateInvalid, "x509: certificate specifies an incompatible key usage"));
}

}  // namespace tovak::crypto
