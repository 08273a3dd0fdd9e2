// What is said on a connection to the edge after its handshake. A session serves one thread at a
// time, and its connection must outlive it. None of them retries or logs.

#pragma once

#include <memory>
#include <string>

#include "core/pkg/cmd/router/protocol/framing.h"
#include "core/pkg/cmd/router/router.h"

namespace tovak::router::protocol {

inline constexpr ErrorKind kErrNacked{"peer nacked our names"};

// The detail of NewSoloUpstream's error.
struct ErrNegotiation {
  std::string remote_addr;
  std::string negotiated_protocol;
  std::string type;
};

// The edge has a user for `name`. Once that is accepted, the user's bytes follow on the bare
// socket, outside TLS.
struct BridgeRequest {
  std::string name;
  std::string address;  // The user's, as the edge wrote it.
};

// Announces its own names, and waits for one user.
class SoloUpstream {
 public:
  virtual ~SoloUpstream() = default;

  virtual Result<void> Syn(const Context& ctx, const Strings& names) = 0;
  virtual Result<BridgeRequest> SynAck(const Context& ctx) = 0;
  virtual Result<void> Ack(const Context& ctx, bool accepted) = 0;
};

// In the framing that goes with the negotiated protocol, which may be none.
Result<std::unique_ptr<SoloUpstream>> NewSoloUpstream(net::Conn& conn, const std::string& protocol,
                                                      const std::string& remote_addr);

// Waits for one user of the names that a master has announced.
class SlaveUpstream {
 public:
  explicit SlaveUpstream(net::Conn& conn) : base_(conn) {}

  Result<void> SendMasterID(const Context& ctx, const std::string& id);
  Result<BridgeRequest> GetBridgeRequest(const Context& ctx);
  Result<void> SendBridgeAck(const Context& ctx, bool accepted);

 private:
  SimpleBase base_;
};

enum class Update : char {
  kKeepAlive = 'K',
  kReplace = 'R',  // SendNames follows.
  kCerts = 'C',    // SendCertificates follows.
};

// The control connection. After the master id the edge says nothing more on it.
class MasterUpstream {
 public:
  explicit MasterUpstream(net::Conn& conn) : base_(conn) { base_.AllocateStaticBio(); }

  Result<void> SendCertificates(const Context& ctx, const Strings& tokens);
  Result<void> SendNames(const Context& ctx, const Strings& names);
  Result<void> SendWeightedNames(const Context& ctx, const WeightedNamesMap& names);
  Result<std::string> GetMasterID(const Context& ctx);
  Result<void> SendUpdate(const Context& ctx, Update update);

  // Says goodbye and gives the buffers back. Nothing may follow.
  void CloseMaster();

 private:
  SimpleBase base_;
};

}  // namespace tovak::router::protocol
