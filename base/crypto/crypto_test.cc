/*
 * Tests encodings, hashes, password hashing, authenticated encryption, signing keys and X.509
 * certificates. Most tests pair a round trip or a known answer with inputs that differ slightly
 * and must be refused. Keys and certificates are generated during the run, the latter by the
 * Identity helper, whose chains serve as roots and intermediates.
 */
#include "base/crypto/encoding.h"
#include "base/crypto/secret.h"
#include "base/crypto/testing/authority.h"
#include "base/testing/testing.h"

namespace tovak::crypto {
namespace {

using test::ErrorOf;
using test::Identity;
using test::Must;

TEST(EncodingTest, Base64) {
  // Lengths 0 to 3 cover each kind of padding, and the last row yields both "+" and "/".
  for (auto [bytes, text] : {std::pair{"", ""},
                             {"f", "Zg=="},
                             {"fo", "Zm8="},
                             {"foo", "Zm9v"},
                             {"\xfb\xff\xfe!", "+//+IQ=="}}) {
    EXPECT_EQ(Base64Encode(bytes), text);
    EXPECT_EQ(Must(Base64Decode(text)), bytes);
  }
  // The 16 bits split into 62, 63 and, filled up with two zero bits, 60: "-", "_" and "8".
  EXPECT_EQ(Base64Encode("\xfb\xff", Base64::kRawUrl), "-_8");
  EXPECT_EQ(Must(Base64Decode("-_\r\n8", Base64::kRawUrl)), "\xfb\xff");
  // In turn: a lone digit, missing or incomplete padding, padding after one digit, too much
  // padding, data after padding, a space, and digits of the other alphabet.
  for (const char* bad : {"Z", "Zg", "Zg=", "Z===", "Zg===", "Zg==Zg==", "Zm 9v", "-_8="}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

TEST(EncodingTest, Hex) {
  EXPECT_EQ(HexEncode(Must(HexDecode("00fF1a"))), "00ff1a");
  // "+1" guards against parsing the pair as a signed number.
  for (const char* bad : {"0", "0g", "+1"}) EXPECT_FALSE(HexDecode(bad)) << bad;
}

TEST(EncodingTest, PemPassesOverWhatIsDamaged) {
  std::string bytes(100, '\xaa');
  // A holds no base64 and B is never closed, so both are dropped. C spans three lines, and D has
  // CRLF line ends and no final newline.
  auto blocks = PemDecode("text\n-----BEGIN A-----\n!\n-----END A-----\n-----BEGIN B-----\nZg==\n" +
                          PemEncode("C", bytes) + "-----BEGIN D-----\r\nZg==\r\n-----END D-----");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].bytes, bytes);
  EXPECT_EQ(blocks[1].type, "D");
}

TEST(HashTest, KnownAnswers) {
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  test::TempDir dir;
  EXPECT_EQ(Must(Sha256File(dir.Write("f", std::string(1'000'000, 'a')))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  CancelContext ctx;
  ctx.Cancel();
  // The file exists and was hashed above, so only the cancelled context can make this fail.
  EXPECT_FALSE(Sha256File(ctx, dir / "f"));
}

TEST(SecretTest, Bcrypt) {
  // 4 is the lowest cost bcrypt allows, which keeps the test fast.
  std::string hash = Must(BcryptHash("secret", 4));
  EXPECT_TRUE(hash.starts_with("$2b$04$"));
  EXPECT_TRUE(PasswordMatches("secret", hash));
  EXPECT_FALSE(PasswordMatches("Secret", hash));
  // A comparison that stopped at the zero byte would see only "secret" and match.
  EXPECT_FALSE(PasswordMatches(std::string("secret\0x", 8), hash));
  EXPECT_FALSE(PasswordMatches("", ""));
  // Far more than the 72 bytes that bcrypt itself takes in.
  EXPECT_OK(BcryptHash(std::string(1000, 'x'), 4));
}

TEST(SecretTest, SealedDataCannotBeChanged) {
  for (size_t key_size : {16, 24, 32}) {
    std::string key = RandomBytes(key_size);
    EXPECT_EQ(Must(OpenAesGcm(key, Must(SealAesGcm(key, {})))), "");
    std::string sealed = Must(SealAesGcm(key, "data"));
    EXPECT_EQ(Must(OpenAesGcm(key, sealed)), "data");
    for (char& byte : sealed) {
      // Flips one bit in each byte in turn and restores it below, so that every failure is due to
      // a single changed byte.
      byte ^= 1;
      EXPECT_FALSE(OpenAesGcm(key, sealed));
      byte ^= 1;
    }
  }
}

TEST(KeyTest, EveryKindSignsAndSurvivesItsEncodings) {
  // The sizes follow from the keys: 1024 bits are 128 bytes, P-521 gives two numbers of 66 bytes,
  // and Ed25519 signatures have 64.
  for (const auto& [key, signature_size] : {std::pair{Must(PrivateKey::GenerateRsa(1024)), 128u},
                                            {Must(PrivateKey::GenerateEcdsa("P-521")), 132u},
                                            {Must(PrivateKey::GenerateEd25519()), 64u}}) {
    PublicKey verifier = Must(PublicKey::Parse(key.Public().Der()));
    // Both private encodings must yield a key whose signatures the separately parsed public key
    // accepts.
    for (const std::string& pem : {key.Pem(), key.TraditionalPem()}) {
      std::string signature = Must(Must(PrivateKey::ParsePem(pem)).Sign("text"));
      EXPECT_EQ(signature.size(), signature_size);
      EXPECT_TRUE(verifier.Verify("text", signature));
      EXPECT_FALSE(verifier.Verify("Text", signature));
      EXPECT_FALSE(verifier.Verify("text", signature.substr(1)));
    }
  }
  EXPECT_EQ(Must(PrivateKey::GenerateEcdsa()).Public().curve(), "P-256");
}

TEST(X509Test, ARequestBecomesAPair) {
  auto key = Must(PrivateKey::GenerateEcdsa());
  // The first name has 68 characters, more than the 64 that X.509 allows a common name, and must
  // still come through whole.
  std::vector<std::string> names = {std::string(60, 'a') + ".example", "b.example"};
  auto ca = Identity::Root();
  Certificate issued =
      ca.SignCsr(Must(CreateCsr(key, {.country = "NO", .common_name = names[0]}, names)),
                 {.dns_names = names});
  EXPECT_EQ(issued.subject().common_name, names[0]);
  EXPECT_EQ(issued.dns_names(), names);
  EXPECT_EQ(issued.not_after().Rfc3339(), "2100-01-01T00:00:00Z");
  // The identifier of the subject alternative name extension.
  EXPECT_TRUE(issued.HasExtension("2.5.29.17"));
  EXPECT_OK(KeyPair::Parse(issued.Pem(), key.Pem()));
  EXPECT_EQ(ErrorOf(KeyPair::Parse(issued.Pem(), ca.KeyPem())),
            "tls: private key does not match public key");
  EXPECT_THAT(ErrorOf(KeyPair::Parse(key.Pem(), issued.Pem())), testing::EndsWith("switched"));
}

TEST(X509Test, ValidatesPaths) {
  auto root = Identity::Root();
  auto middle = root.Issue({.common_name = "middle", .is_ca = true});
  Certificate leaf = middle.Issue({.dns_names = {"a.example"}}).certificate();
  auto verify = [&](const Certificate& certificate, VerifyOptions options) {
    options.roots = root.chain;
    options.intermediates = middle.chain;
    return Verify(certificate, options);
  };
  EXPECT_OK(verify(leaf, {.dns_name = "a.example"}));
  // The issuing intermediate can itself be the trusted root; the path need not reach a self-signed
  // certificate.
  EXPECT_OK(Verify(leaf, {.roots = middle.chain}));
  // Without the intermediate no path leads from the leaf to the root.
  EXPECT_TRUE(Verify(leaf, {.roots = root.chain}).error().Is(kErrUnknownAuthority));
  EXPECT_TRUE(verify(leaf, {.dns_name = "b.example"}).error().Is(kErrHostname));
  // One second after the start of 1970, outside the certificate's validity.
  EXPECT_TRUE(verify(leaf, {.time = Time::Unix(1)}).error().Is(kErrCertificateInvalid));
  // Issued by a different, newly made root.
  EXPECT_FALSE(verify(Identity::Root().Issue({}).certificate(), {}));
  EXPECT_FALSE(verify(middle.Issue({.hash = Hash::kSha1}).certificate(), {}));

  auto client = middle.Issue({.extensions = {{"extendedKeyUsage", "clientAuth"}}}).certificate();
  // A certificate limited to clients fails under the default usages; below, one match among the
  // listed usages is enough.
  EXPECT_FALSE(verify(client, {}));
  EXPECT_OK(verify(client, {.usages = {KeyUsage::kServerAuth, KeyUsage::kClientAuth}}));
}

}  // namespace
}  // namespace tovak::crypto
