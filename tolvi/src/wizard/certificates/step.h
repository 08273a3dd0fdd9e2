// Certificates: one issued through Let's Encrypt, or an existing pair that korvend checks.

#pragma once

#include "tolvi/src/wizard/wizard.h"

namespace tovak::tolvi::wizard::certificates {

extern const Step kStep;

void handle_message(Wizard& wizard, CertificatesValidated result);
void handle_message(Wizard& wizard, CertificateProgress progress);
void handle_message(Wizard& wizard, CertificateIssued result);

void render_certificates_step(term::Buffer& frame, term::Rect area, Wizard& wizard);

}  // namespace tovak::tolvi::wizard::certificates
