// The model of the step that gives the component its TLS certificate.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tolvi/src/framework/controllers.h"
#include "tolvi/src/ui/kit/page.h"
#include "tolvi/src/wizard/messages.h"
#include "tolvi/src/wizard/request.h"

namespace tovak::tolvi::wizard {

enum class CertificateMethod : uint8_t { kLetsEncrypt, kUpload };
enum class CertificateFocus : uint8_t { kMethod, kRequestButton, kCertificate, kPrivateKey };

struct CertificateHitMap {
  ui::Viewport viewport;
  std::vector<term::Rect> method_areas;
  term::Rect request_button_area, certificate_area, key_area;
};

struct CertificatesState {
  static constexpr size_t kMethods = 2;
  static constexpr size_t kMaxInput = 65536;

  bool letsencrypt_available = true;
  CertificateMethod method = CertificateMethod::kLetsEncrypt;  // Changed by select().
  std::optional<std::string> domain;
  TextInput certificate_input{.max_len = kMaxInput, .multiline = true};
  TextInput key_input{.max_len = kMaxInput, .multiline = true};

  Request requesting;  // A validation, or an issue.
  std::optional<CertificateProgress> progress;
  bool validated = false;
  std::optional<std::string> validation_error;
  std::optional<CertificateDetails> details;
  std::optional<std::string> accepted_certificate;

  CertificateFocus focus = CertificateFocus::kMethod;
  CertificateHitMap hit_map;

  bool uploading() const { return method == CertificateMethod::kUpload; }

  // Falls back to the upload while Let's Encrypt is not available.
  void select(CertificateMethod wanted) {
    method = letsencrypt_available ? wanted : CertificateMethod::kUpload;
  }

  // The controls inside the selected card.
  std::vector<CertificateFocus> card_controls() const {
    if (uploading()) return {CertificateFocus::kCertificate, CertificateFocus::kPrivateKey};
    return {CertificateFocus::kRequestButton};
  }

  void cancel_request() {
    requesting.end();
    progress.reset();
  }

  // Forgets the last result and supersedes a running request. The texts stay.
  void invalidate() {
    cancel_request();
    validated = false;
    validation_error.reset();
    details.reset();
  }

  void clear() {
    cancel_request();
    *this = {};
  }
};

}  // namespace tovak::tolvi::wizard
