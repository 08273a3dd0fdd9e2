// The product's own conventions for keys and certificates, on top of base/crypto.

#pragma once

#include <string>
#include <string_view>

#include "base/crypto/x509.h"

namespace tovak::crypto {

// Looks only at the type of the first PEM block.
Result<void> ValidateCertificateFormat(std::string_view pem);

// The SHA-256 of the DER, as in "AB:01:...".
std::string GetCertificateFingerprint(const Certificate& certificate);
// The fingerprint's 64 digits, not the bytes they stand for, in unpadded base64url. Peers identify
// each other by it.
std::string GetCertificateThumbprint(const Certificate& certificate);

// RSA with 2048 bits.
Result<PrivateKey> GeneratePrivateKey();
// As DER. The place in its subject is a build setting.
Result<std::string> GenerateX509CSR(const PrivateKey& key, const std::string& common_name);
// PKCS #1.
std::string ConvertPrivateKeyToPemFormat(const PrivateKey& key);

}  // namespace tovak::crypto
