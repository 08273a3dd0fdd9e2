#include "backend/pkg/sshd/server.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/sshd/connection.h"
#include "base/crypto/secret.h"
#include "base/text/text.h"

namespace tovak::sshd {
namespace {

constexpr char kDefaultAddress[] = "127.0.0.1:2222";
constexpr Duration kLookupTimeout = 30s;

using Settings = Owned<ssh_bind, ssh_bind_free>;

Result<void> requireLoopback(const std::string& address) {
  const std::string quoted = text::Quote(address);
  const std::string host = TRY(net::SplitHostPort(address), "invalid address {}", quoted).host;
  if (const auto ip = net::Ip::Parse(host)) {
    return ip->IsLoopback() ? Result<void>() : Fail("address {} is not loopback", quoted);
  }
  const auto ips = net::LookupHost(Context().WithTimeout(kLookupTimeout), host);
  if (!ips || ips->empty()) return Fail("address {} must be loopback", quoted);
  for (const net::Ip& ip : *ips) {
    if (!ip.IsLoopback()) {
      return Fail("address {} resolves to non-loopback {}", quoted, ip.ToString());
    }
  }
  return {};
}

Result<Settings> configure(Key host_key) {
  Settings settings(ssh_bind_new());
  if (!settings) return Fail(Error::FromErrno(ENOMEM));
  const bool read_system_config = false;
  if (ssh_bind_options_set(settings.get(), SSH_BIND_OPTIONS_PROCESS_CONFIG, &read_system_config) ||
      ssh_bind_options_set(settings.get(), SSH_BIND_OPTIONS_IMPORT_KEY, host_key.get())) {
    return Fail("{}", ssh_get_error(settings.get()));
  }
  (void)host_key.release();  // The settings have taken it.
  return settings;
}

}  // namespace

Result<std::unique_ptr<Server>> Server::New(std::string addr, std::string host_key_path,
                                            std::string_view authorized_key, Limits limits) {
  if (addr.empty()) addr = kDefaultAddress;
  TRY(requireLoopback(addr));
  if (host_key_path.empty()) return Fail("sshd: HostKeyPath is required");
  std::unique_ptr<Server> server(new Server(std::move(addr), std::move(host_key_path), limits));
  TRY(server->SetAuthorizedKey(authorized_key), "sshd: invalid initial authorized key");
  return server;
}

Result<void> Server::SetAuthorizedKey(std::string_view line) {
  std::string key;
  if (!line.empty()) key = TRY(ParseAuthorizedKey(line), "parse authorized key");
  authorized_key_.Set(std::move(key));
  return {};
}

Result<void> Server::Run(const Context& ctx) {
  Key host_key = TRY(LoadOrCreateHostKey(host_key_path_), "host key");
  const Settings settings = TRY(configure(std::move(host_key)), "host key");
  auto listener = TRY(net::Listener::Tcp(addr_), "listen {}", addr_);
  const auto linked = ctx.OnDone([this] { Stop(); });
  if (stopped_.Done()) return {};

  launcherlog::Info("[sshd] Listening on {}", addr_);
  while (true) {
    auto socket = listener.Accept(stopped_);
    if (stopped_.Done()) return {};
    if (!socket) return Fail(socket.error());
    // Each one holds a thread and its descriptors until it logs in or its grace ends.
    if (unauthenticated_ >= limits_.unauthenticated) continue;
    auto connection = Connection::Accept(settings.get(), *std::move(socket),
                                         std::bind_front(&Server::authorize, this));
    if (!connection) {
      launcherlog::Warn("[sshd] Failed to accept a connection: {}", connection.error());
      continue;
    }
    ++unauthenticated_;
    const auto started =
        connections_.Go([this, client = *std::move(connection)](const Context& ctx) {
          client->Serve(ctx, limits_.login_grace, [this] { --unauthenticated_; });
          if (!client->LoggedIn()) --unauthenticated_;
        });
    if (!started) --unauthenticated_;
  }
}

bool Server::authorize(std::string_view offered) const {
  const std::string key = authorized_key_.Get();
  return !key.empty() && crypto::ConstantTimeEqual(key, offered);
}

}  // namespace tovak::sshd
