#include "backend/pkg/upstream/master.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/sync/timer.h"
#include "core/pkg/cmd/util/conn.h"
#include "core/pkg/crypto/cert.h"
#include "core/pkg/stream/pipe.h"

namespace tovak::upstream {
namespace {

using protocol::Update;

constexpr Duration kKeepAliveInterval = 15s;
// Lets a burst of changes become one update.
constexpr Duration kSettleDelay = 1s;

constexpr ErrorKind kErrEmptySubscriptions{"empty subscription list"};

launcherlog::Level levelOf(const Error& error) {
  if (stream::IsEOF(error)) return launcherlog::Level::kDebug;
  const bool expected = error.Is(net::kErrNetwork) || error.Is(kErrDeadlineExceeded) ||
                        error.Is(kErrCanceled) || error.Is(kErrEmptySubscriptions);
  return expected ? launcherlog::Level::kWarn : launcherlog::Level::kError;
}

}  // namespace

Master::Master(EdgeConn conn, std::string address, const Config& config, Clock& clock)
    : conn_(std::move(conn)), address_(std::move(address)), config_(config), clock_(clock) {}

Result<std::string> Master::Initiate(const Context& ctx) {
  auto id = announce(bounded(ctx));
  if (id) {
    launcherlog::Debug("[Tunnel Upstream {}] master connection established", address_);
  } else {
    logErr(id.error().Wrap("master initiation failed"));
  }
  return id;
}

Result<std::string> Master::announce(const Context& ctx) {
  names_changed_ = config_.router->ChangeOccurred();
  if (conn_.tls->protocol() == protocol::kMaster33) {
    const net::Chain& chain = conn_.tls->peer_chain();
    if (chain.empty()) return Fail("master upstream has empty peer certificates");
    thumbprint_ = crypto::GetCertificateThumbprint(TRY(crypto::Certificate::Parse(chain.front())));
    TRY(sendCertificates(ctx));
  }
  const router::Names names = config_.router->Subscriptions();
  if (names.empty()) return Fail(kErrEmptySubscriptions);
  TRY(session_.SendNames(ctx, names), "error sending names");
  return TRY(session_.GetMasterID(ctx), "error getting master id");
}

Result<void> Master::sendCertificates(const Context& ctx) {
  certificates_changed_ = config_.kvcp_manager->ChangeOccurred();
  const auto tokens = TRY(config_.kvcp_manager->GetJwtCertificatesProxy(thumbprint_),
                          "failed getting certificates");
  TRY(session_.SendCertificates(ctx, tokens), "failed sending certificates");
  return {};
}

void Master::Loop(const Context& ctx) {
  // Only now is anything readable a bad sign: session tickets came before the master id.
  TaskGroup watcher;
  const auto poll = util::PollUntilClosedOrReadable(ctx, *conn_.tls, watcher);
  if (!poll) {
    launcherlog::Debug("[Tunnel Upstream {}] failed creating poll ctx for master connection: {}",
                       address_, poll.error());
  }
  const Context hung_up = poll ? Context(*poll) : Context();
  Result<bool> alive = true;
  while (alive.value_or(false)) alive = turn(ctx, hung_up);
  if (!alive) logErr(alive.error());
}

Result<bool> Master::turn(const Context& ctx, const Context& hung_up) {
  Timer timer(clock_, kKeepAliveInterval);
  WaitAny(ctx, hung_up, certificates_changed_, names_changed_, timer);
  const bool renamed = names_changed_.Fired();
  if (renamed) {
    timer.Reset(kSettleDelay);
    WaitAny(ctx, hung_up, certificates_changed_, timer);
  }

  const bool closed = hung_up.Done();  // Asked first, since it also ends with `ctx`.
  if (ctx.Done()) {
    launcherlog::Info("[Tunnel Upstream {}] master connection closed", address_);
    return false;
  }
  if (closed) {
    launcherlog::Warn("[Tunnel Upstream {}] master connection has been closed unexpectedly",
                      address_);
    return false;
  }
  if (certificates_changed_.Fired()) {
    TRY(updateCertificates(bounded(ctx)));
    return true;
  }
  if (renamed) return replaceNames(bounded(ctx));
  TRY(session_.SendUpdate(bounded(ctx), Update::kKeepAlive), "master connection keepalive");
  return true;
}

Result<bool> Master::replaceNames(const Context& ctx) {
  names_changed_ = config_.router->ChangeOccurred();
  const router::Names names = config_.router->Subscriptions();
  if (names.empty()) {
    launcherlog::Warn("[Tunnel Upstream {}] master connection: subscription list is empty",
                      address_);
    return false;
  }
  TRY(session_.SendUpdate(ctx, Update::kReplace), "master connection UpdateReplace");
  TRY(session_.SendNames(ctx, names), "master connection SendNames");
  return true;
}

Result<void> Master::updateCertificates(const Context& ctx) {
  TRY(session_.SendUpdate(ctx, Update::kCerts), "master connection UpdateCerts");
  TRY(sendCertificates(ctx), "master connection");
  return {};
}

void Master::logErr(const Error& error) const {
  launcherlog::Log(levelOf(error), "[Tunnel Upstream {}] {}",
                   fmt::make_format_args(address_, error));
}

}  // namespace tovak::upstream
