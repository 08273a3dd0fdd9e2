// TLS 1.2 and later over any Conn, as client or server.

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/net/conn.h"
#include "base/time/time.h"

namespace tovak::net {

// Why a chain was refused. All such errors are also of kErrCertificate.
inline constexpr ErrorKind kErrCertificate{"certificate verification failed"};
inline constexpr ErrorKind kErrCertificateExpired{"certificate has expired or is not yet valid"};
inline constexpr ErrorKind kErrUnknownAuthority{"certificate signed by unknown authority"};
inline constexpr ErrorKind kErrWrongHost{"certificate is not valid for this host"};

// Carried by the error "remote error: tls: bad certificate" and its like, when the peer ended the
// session with an alert: error.Detail<TlsAlert>(). Under TLS 1.3 a server's verdict on a client
// certificate arrives with the first read, not the handshake.
struct TlsAlert {
  enum Code {
    kHandshakeFailure = 40,
    kBadCertificate = 42,
    kUnsupportedCertificate = 43,
    kCertificateRevoked = 44,
    kCertificateExpired = 45,
    kCertificateUnknown = 46,
    kUnknownCa = 48,
    kAccessDenied = 49,
    kCertificateRequired = 116,
    kNoApplicationProtocol = 120,
  };
  int code = 0;
};

struct KeyPair {
  std::string certificate_pem;  // The leaf, then its issuers.
  std::string key_pem;
};

// DER certificates, leaf first.
using Chain = std::vector<std::string>;

struct TlsOptions {
  // Client: the name asked for, which the certificate must carry; may be an IP address.
  std::string server_name;
  // The authorities to trust. Empty means the system's, which SSL_CERT_FILE and SSL_CERT_DIR move.
  std::string roots_pem;
  // Accepts any chain that the peer holds the key of.
  bool skip_verify = false;
  // Sees the peer's chain, after verification if there is any. An error ends the handshake.
  std::function<Result<void>(const Chain&)> check_peer;

  // Our own certificate, asked for in each handshake that needs one. A client may have none.
  std::function<std::optional<KeyPair>()> certificate;
  // Server: refuses a client without a certificate.
  bool require_client_certificate = false;

  // For ALPN, the most preferred first. A server refuses a client that offers only others.
  std::vector<std::string> protocols;

  // For a transport that is to carry on in the clear once the session is dropped: reads then
  // stop at each record's end, so that none takes a byte beyond. Otherwise a read takes in all that
  // has arrived, many records at once.
  bool exact_reads = false;
};

// A session on a transport that must outlive it and stay where it is.
//
// Its destructor sends nothing: once it is dropped, a transport that it read with exact_reads can
// carry on in the clear. To end the session in good form, call CloseWrite.
class TlsConn : public Conn {
 public:
  // Both complete the handshake.
  static Result<std::unique_ptr<TlsConn>> Client(const Context& ctx, Conn& transport,
                                                 const TlsOptions& options);
  static Result<std::unique_ptr<TlsConn>> Server(const Context& ctx, Conn& transport,
                                                 const TlsOptions& options);

  // What ALPN agreed on; empty when nothing.
  virtual const std::string& protocol() const = 0;
  virtual const Chain& peer_chain() const = 0;
};

// Checks a server's chain as a handshake would have at the time `at`.
Result<void> VerifyChain(const Chain& chain, const std::string& server_name, Time at,
                         const std::string& roots_pem = {});

// Whether both texts parse, and the key is the leaf's.
Result<void> CheckKeyPair(const KeyPair& pair);

}  // namespace tovak::net
