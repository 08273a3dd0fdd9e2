// Checking a certificate, and having one issued.

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.h"

namespace tovak::tolvi {

struct CertificateValidateResponse {
  bool valid = false;
  std::optional<std::string> subject;
  std::optional<std::string> issuer;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_until;
  std::optional<int32_t> days_remaining;  // Negative once expired.
  std::optional<std::string> error;

  static constexpr auto kFields =
      json::Fields(json::Field("valid", &CertificateValidateResponse::valid),
                   json::Field("subject", &CertificateValidateResponse::subject),
                   json::Field("issuer", &CertificateValidateResponse::issuer),
                   json::Field("valid_from", &CertificateValidateResponse::valid_from),
                   json::Field("valid_until", &CertificateValidateResponse::valid_until),
                   json::Field("days_remaining", &CertificateValidateResponse::days_remaining),
                   json::Field("error", &CertificateValidateResponse::error));
};

// What the wizard shows and saves of a valid certificate.
struct CertificateDetails {
  std::optional<std::string> subject;
  std::optional<std::string> issuer;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_until;
  std::optional<int32_t> days_remaining;

  static constexpr auto kFields =
      json::Fields(json::Field("subject", &CertificateDetails::subject),
                   json::Field("issuer", &CertificateDetails::issuer),
                   json::Field("valid_from", &CertificateDetails::valid_from),
                   json::Field("valid_until", &CertificateDetails::valid_until),
                   json::Field("days_remaining", &CertificateDetails::days_remaining));
};

struct LetsEncryptEvent {
  std::optional<std::string> stage;
  std::optional<uint32_t> timeout_seconds;  // Counts down.
  std::optional<bool> complete;
  std::optional<std::string> certificate;
  std::optional<std::string> private_key;
  std::optional<std::string> error;

  static constexpr auto kFields =
      json::Fields(json::Field("stage", &LetsEncryptEvent::stage),
                   json::Field("timeout_seconds", &LetsEncryptEvent::timeout_seconds),
                   json::Field("complete", &LetsEncryptEvent::complete),
                   json::Field("certificate", &LetsEncryptEvent::certificate),
                   json::Field("private_key", &LetsEncryptEvent::private_key),
                   json::Field("error", &LetsEncryptEvent::error));
};

}  // namespace tovak::tolvi
