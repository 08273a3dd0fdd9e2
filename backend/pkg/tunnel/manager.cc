/*
 * Runs the tunnel as two tasks, a local TLS server and a connector to the upstream, which share
 * one router. New checks the certificate and prepares the KVCP manager before it hands out a
 * Manager. Start launches the server, waits until it is ready and then launches the connector.
 * Both tasks run under a context derived from the caller's, which Stop and the destructor cancel.
 */
#include "backend/pkg/tunnel/manager.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/tunnel/peer.h"
#include "backend/pkg/tunnel/server.h"
#include "backend/pkg/upstream/upstream.h"

namespace tovak::tunnel {
namespace {

net::TlsOptions identifiedAs(const Config& config, std::string server_name) {
  // The callback owns copies of both PEM texts, so it does not depend on the lifetime of `config`.
  // Server and connector present the same certificate.
  return {.server_name = std::move(server_name),
          .certificate = [pair = net::KeyPair{config.cert_pem, config.key_pem}] { return pair; }};
}

Server::Options serverOptions(const Config& config, std::string sni, PeerPolicy policy) {
  net::TlsOptions tls = identifiedAs(config, std::move(sni));
  tls.require_client_certificate = true;
  tls.skip_verify = true;  // The policy does all of it, by rules of its own.
  // The policy moves into the callback, which keeps its own tenant domain and issuers.
  tls.check_peer = std::bind_front(&PeerPolicy::Check, std::move(policy));
  return {std::move(tls), config.local_http_addr, config.appliance_mode};
}

// Runs `work` under `ctx`, which also ends when the group does. The second context that `work` gets
// ends with the group alone.
Result<void> launch(TaskGroup& tasks, const CancelContext& ctx,
                    std::function<void(const Context&, const Context&)> work) {
  const auto started = tasks.Go([ctx, work = std::move(work)](const Context& lifetime) {
    // Links one way: the end of the group cancels `ctx`, but cancelling `ctx` leaves `lifetime`
    // running, so `work` can tell a stopped tunnel from an ending group.
    const auto linked = lifetime.OnDone([&] { ctx.Cancel(); });
    work(ctx, lifetime);
  });
  if (started) return {};
  // If the connector cannot start, this also ends the server launched before it under the same
  // context.
  ctx.Cancel();
  return Fail("cannot start a task");
}

}  // namespace

Result<std::unique_ptr<Manager>> Manager::New(Config config) {
  const auto cert = TRY(crypto::KeyPair::Parse(config.cert_pem, config.key_pem),
                        "failed to load tunnel certificate");
  // The constructor is private, so std::make_unique cannot reach it. The certificate is parsed
  // first because `config` is moved away here.
  std::unique_ptr<Manager> manager(new Manager(std::move(config)));
  // Skips the leaf: a chain of leaf, A, B gives A, B. A lone leaf gives no issuers, and PeerPolicy
  // is then left with the system roots.
  manager->issuers_.assign(cert.chain.begin() + 1, cert.chain.end());
  manager->kvcp_mgr_ = TRY(kvcp::NewManager(cert), "failed to initialize KVCP manager");
  TRY(manager->kvcp_mgr_->SetEndpointTlsCertificates({&cert, 1}),
      "failed to set KVCP endpoint certificates");
  return manager;
}

Result<std::unique_ptr<Manager>> Manager::NewFromDB(const db::RegistrationData& registration,
                                                    std::string upstream, std::string upstream_sni,
                                                    std::string local_http_addr,
                                                    bool appliance_mode,
                                                    std::function<void()> on_cert_rejected) {
  return New({.launcher_id = registration.launcher_id,
              .tenant_domain = registration.tenant_domain,
              .upstream = std::move(upstream),
              .upstream_sni = std::move(upstream_sni),
              .local_http_addr = std::move(local_http_addr),
              .cert_pem = registration.certificate_pem,
              .key_pem = registration.private_key_pem,
              .appliance_mode = appliance_mode,
              .on_cert_rejected = std::move(on_cert_rejected)});
}

Manager::Manager(Config config)
    : config_(std::move(config)), rtr_(std::make_shared<router::Router>()) {}

Manager::~Manager() {
  if (cancel_) cancel_->Cancel();
}

std::string Manager::SNI() const {
  // Launcher "l1" of tenant "acme.test" gives "dial.launcher.l1.acme.test".
  return fmt::format("dial.launcher.{}.{}", config_.launcher_id, config_.tenant_domain);
}

Result<void> Manager::Start(const Context& ctx, TaskGroup& tasks) {
  cancel_ = ctx.WithCancel();
  launcherlog::Info("[Tunnel] Starting tunnel for launcher {}", config_.launcher_id);
  launcherlog::Debug("[Tunnel]   SNI: {}", SNI());
  launcherlog::Debug("[Tunnel]   Upstream: {} (SNI: {})", config_.upstream, config_.upstream_sni);
  launcherlog::Debug("[Tunnel]   Local HTTP: {}", config_.local_http_addr);

  const Server server(serverOptions(config_, SNI(), {config_.tenant_domain, issuers_}));
  const Signal ready;
  const auto serve = [server, rtr = rtr_, ready](const Context& ctx, const Context& lifetime) {
    server.Serve(ctx, lifetime, *rtr, ready);
  };
  TRY(launch(tasks, *cancel_, serve));
  // The connector must not bring in connections before the server can answer them. Waiting on
  // `cancel_` lets the end of the caller's context or of the group break the wait, and Check then
  // supplies the result.
  if (!ready.Wait(*cancel_)) return cancel_->Check();

  const upstream::Config connector{.addr = config_.upstream,
                                   .sni = config_.upstream_sni,
                                   .router = rtr_,
                                   .tls_config = identifiedAs(config_, config_.upstream_sni),
                                   .kvcp_manager = kvcp_mgr_,
                                   .on_cert_rejected = config_.on_cert_rejected};
  // Captured by value, since the task outlives this call and its local `connector`.
  const auto dial = [connector](const Context& ctx, const Context& lifetime) {
    upstream::Run(ctx, lifetime, connector);
  };
  TRY(launch(tasks, *cancel_, dial));
  launcherlog::Info("[Tunnel] Tunnel started successfully");
  return {};
}

void Manager::Stop() {
  // Before Start there is nothing to cancel.
  if (!cancel_) return;
  cancel_->Cancel();
  launcherlog::Info("[Tunnel] Tunnel stopped");
}

}  // namespace tovak::tunnel
