/*
 * Checks the two spellings of a certificate's digest against each other, the PEM format check, and
 * the description of a loading failure. The last test registers nothing itself and relies on what
 * cert.cc does during static initialisation.
 */
#include "core/pkg/crypto/cert.h"

#include "base/crypto/encoding.h"
#include "base/crypto/testing/authority.h"
#include "base/testing/testing.h"
#include "base/text/text.h"
#include "core/cmd/ovix/tqerror/tqerror.h"

namespace tovak::crypto {
namespace {

using test::ErrorOf;
using test::Must;

TEST(CertTest, TheThumbprintEncodesTheDigitsOfTheFingerprint) {
  Certificate certificate = test::Identity::Root().certificate();
  std::string fingerprint = GetCertificateFingerprint(certificate);
  EXPECT_THAT(fingerprint, testing::MatchesRegex("([0-9A-F]{2}:){31}[0-9A-F]{2}"));
  // Decoding must give back the 64 hex characters, not 32 bytes.
  EXPECT_EQ(Must(Base64Decode(GetCertificateThumbprint(certificate), Base64::kRawUrl)),
            text::ReplaceAll(fingerprint, ":", ""));
}

TEST(CertTest, TheFormatIsThatOfTheFirstBlock) {
  // "x" is no certificate, but only the block's type counts, in any letter case.
  EXPECT_OK(ValidateCertificateFormat(PemEncode("Certificate", "x")));
  // A certificate in second place does not make up for the key before it.
  EXPECT_EQ(
      ErrorOf(ValidateCertificateFormat(PemEncode("KEY", "x") + PemEncode("CERTIFICATE", ""))),
      "error validating certificate format");
  EXPECT_EQ(ErrorOf(ValidateCertificateFormat("x")), "error decoding certificate");
}

TEST(CertTest, LoadingFailuresAreRegistered) {
  auto description = tqerror::Default().Describe(PrivateKey::Parse("x").error());
  ASSERT_TRUE(description);
  EXPECT_EQ(description->friendly_message, "certificate error: tls: failed to parse private key");
}

}  // namespace
}  // namespace tovak::crypto
