#pragma once

#include "base/crypto/encoding.h"
#include "base/crypto/testing/authority.h"
#include "base/http/handler.h"

namespace tovak::test {

// A registration endpoint that certifies whatever it is sent, by `spec`, and appends `issuers`.
inline http::Handler Registrar(CertificateSpec spec, std::string issuers = {}) {
  return [=, ca = Identity::Root()](http::Request& request, http::ResponseWriter& reply) {
    const json::Value posted = json::Parse(request.body.ReadAll().value()).value();
    const std::string csr = crypto::Base64Decode(json::ToText(posted.at("csr"))).value();
    const auto leaf = ca.SignCsr(crypto::PemDecode(csr).at(0).bytes, spec);
    reply.Json(200, {{"certificate", leaf.Pem() + issuers},
                     {"ssh_public_key", "ssh-ed25519 AAAA"},
                     {"ssh_username", "remote"}});
  };
}

}  // namespace tovak::test
