/*
 * Tests the signed statements, the list that a Manager hands out and the trees that feed it. The
 * statement test takes tokens apart and verifies them with the signer's public key. The manager
 * test uses real tokens too, while the tree test uses a simple ProxyTrust whose raw text is a
 * name, so that the order of the list is easy to read.
 */
#include "base/crypto/encoding.h"
#include "base/crypto/testing/authority.h"
#include "base/testing/testing.h"
#include "base/text/text.h"
#include "core/pkg/cmd/router/kvcp/manager.h"
#include "core/pkg/crypto/cert.h"

namespace tovak::kvcp {
namespace {

using crypto::Hash;
using crypto::PrivateKey;
using test::ErrorOf;
using test::Identity;
using test::Must;

// A token is three parts joined by dots: 0 is the header, 1 the claims and 2 the signature.
std::string part(const std::string& token, int index) {
  return Must(crypto::Base64Decode(text::Split(token, ".").at(index), crypto::Base64::kRawUrl));
}

std::string fingerprintOf(const Identity& identity) {
  return crypto::GetCertificateThumbprint(identity.certificate());
}

TEST(Statement, IsSignedByTheAlgorithmOfItsKey) {
  // The last column is the signature length in bytes. ECDSA signatures are two numbers of fixed
  // width: 2 x 32 for P-256 and 2 x 66 for P-521, as 521 bits need 66 bytes.
  const std::tuple<PrivateKey, std::string, Hash, size_t> cases[] = {
      {Must(PrivateKey::GenerateEcdsa()), "ES256", Hash::kSha256, 64},
      {Must(PrivateKey::GenerateEcdsa("P-521")), "ES512", Hash::kSha512, 132},
      {Must(PrivateKey::GenerateRsa()), "RS256", Hash::kSha256, 256},
      {Must(PrivateKey::GenerateEd25519()), "EdDSA", Hash::kSha512, 64},
  };
  for (const auto& [key, alg, hash, size] : cases) {
    const Identity signer = Identity::Root().Issue({.key = key});
    const std::string token = Must(NewJwtProxyTrust("E", true, signer));
    // Compared as exact text, so the order of the fields matters as well as their values.
    EXPECT_EQ(part(token, 0), fmt::format(R"({{"alg":"{}","certs":"{}","typ":"JWT"}})", alg,
                                          text::ReplaceAll(signer.ChainPem(), "\n", "\\n")));
    EXPECT_EQ(part(token, 1),
              R"({"upstream":"E","proxy":true,"expiration":"0001-01-01T00:00:00Z"})");
    EXPECT_EQ(part(token, 2).size(), size);
    // The signature covers everything before the last dot, in its encoded form.
    EXPECT_TRUE(key.Public().Verify(text::CutLast(token, ".")->first, part(token, 2), hash));
  }
}

TEST(Manager, LeadsItsProofsWithAStatementForTheUpstream) {
  const Identity own = Identity::Root();
  const auto manager = Must(NewManager(own));
  // Taken before any change, so it shows which call fires it: replacing an empty list with an
  // empty one must not.
  const Signal change = manager->ChangeOccurred();
  EXPECT_OK(manager->SetEndpointTlsCertificates({}));
  EXPECT_FALSE(change.Fired());
  EXPECT_TRUE(Must(manager->GetJwtCertificatesProxy("E")).empty());

  // The first key is refused, as 1024 bits are 128 bytes. The second is good and must be installed
  // although the call reports an error.
  const crypto::KeyPair pairs[] = {own.Issue({.key = Must(PrivateKey::GenerateRsa(1024))}), own};
  EXPECT_EQ(ErrorOf(manager->SetEndpointTlsCertificates(pairs)),
            "loading certificates to kvcp manager: unsupported RSA key size 128");
  EXPECT_TRUE(change.Fired());
  const auto list = Must(manager->GetJwtCertificatesProxy("E"));
  // One statement for the good certificate, led by one made for upstream E.
  ASSERT_EQ(list.size(), 2U);
  EXPECT_THAT(part(list[0], 1), testing::HasSubstr(R"("E","proxy":true)"));
  EXPECT_THAT(part(list[1], 1), testing::HasSubstr(fingerprintOf(own) + R"(","proxy":false)"));
  // Asked for its own fingerprint, the manager adds no leading statement.
  EXPECT_EQ(Must(manager->GetJwtCertificatesProxy(fingerprintOf(own))), std::vector{list[1]});
}

// Answers with the values it was built from, without a token to parse. Raw() gives the signer's
// common name, which is what the lists below contain.
struct Stated : ProxyTrust {
  Stated(Identity by, std::string under, bool relays) : by(by), under(under), relays(relays) {}
  Result<Time> Expiration() const override { return Time(); }
  Result<bool> IsProxy() const override { return relays; }
  std::string Raw() const override { return by.certificate().subject().common_name; }
  Result<SignerCert> Signer() const override { return TlsCertToSigner(by); }
  Result<std::string> UpstreamFingerprint() const override { return under; }
  Result<void> Validate() const override { return {}; }

  Identity by;
  std::string under;
  bool relays;
};

TEST(Forest, TakesOnlyWhatLeadsToTheHeadAndListsItOnce) {
  const Identity root = Identity::Root();
  const Identity proxy = root.Issue({.common_name = "proxy", .dns_names = {"*.a.test"}});
  test::CertificateSpec spec{.common_name = "leaf", .dns_names = {"x.a.test"}};
  const Identity unmarked = proxy.Issue(spec);
  // The extension is the only difference between the two leaf specifications. The tree refuses
  // `unmarked` and accepts `leaf`.
  spec.extensions = {{"1.3.6.1.4.1.99999.1", "DER:05:00"}};
  const Identity leaf = proxy.Issue(spec);
  ProxyTree tree("E");
  const auto add = [&](const Identity& by, const std::string& under, bool relays) {
    return ErrorOf(tree.AddNode(std::make_shared<Stated>(by, under, relays), root.chain));
  };
  EXPECT_EQ(add(leaf, "F", false), "cert (CN=leaf): upstream fingerprint unknown (F)");
  EXPECT_THAT(add(unmarked, "E", false), testing::HasSubstr("signer validation failed: "));
  // The proxy has to go in first, because the leaf names the proxy's fingerprint as its upstream.
  EXPECT_EQ(add(proxy, "E", true), "no error");
  EXPECT_EQ(add(leaf, fingerprintOf(proxy), false), "no error");

  const auto manager = Must(NewManager(root));
  manager->SetTree("one", tree);
  // The same tree under a second name must not list its statements twice.
  manager->SetTree("two", tree);
  // Asks with the manager's own fingerprint, so that no relay statement is put in front.
  const auto list = [&] { return Must(manager->GetJwtCertificatesProxy(fingerprintOf(root))); };
  EXPECT_THAT(list(), testing::ElementsAre("proxy", "leaf"));
  manager->RemoveTree("one");
  manager->RemoveTree("two");
  EXPECT_TRUE(list().empty());
}

}  // namespace
}  // namespace tovak::kvcp
