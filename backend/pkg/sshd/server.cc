#include "backend/pkg/sshd/server.h"

#include <cstring>
#include <optional>
#include <vector>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/sshd/connection.h"
#include "base/crypto/secret.h"
#include "base/text/text.h"

namespace tovak::sshd {
namespace {

constexpr char kDefaultAddress[] = "127.0.0.1:2222";
constexpr Duration kLookupTimeout = 30s;
// For one that has been dropped to go, which takes a moment.
constexpr Duration kRoomTimeout = 5s;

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

size_t randomBelow(size_t bound) {
  uint64_t value = 0;
  const std::string bytes = crypto::RandomBytes(sizeof(value));
  std::memcpy(&value, bytes.data(), sizeof(value));
  return value % bound;  // A bias of a bound in 2^64 or less.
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
    if (!makeRoom()) continue;
    auto connection = Connection::Accept(settings.get(), *std::move(socket),
                                         std::bind_front(&Server::authorize, this));
    if (!connection) {
      launcherlog::Warn("[sshd] Failed to accept a connection: {}", connection.error());
      continue;
    }
    admit(*std::move(connection));
  }
}

// Each one that waits holds a thread and its descriptors. Turning the newcomer away would let
// whoever keeps that many silent connections open shut everyone else out. So the newcomer takes the
// place of one chosen at random: among those whose clients have not said a word yet, as every real
// client does at once, or else among all. A client that is logging in is seldom chosen before it is
// in, and one that is chosen can try again.
bool Server::makeRoom() {
  std::optional<CancelContext> patience;
  while (true) {
    (void)room_.Take();
    if (const auto waiting = waiting_.Lock(); waiting->size() < limits_.unauthenticated) {
      return true;
    } else if (waiting->empty()) {
      return false;
    } else if (std::ranges::none_of(*waiting, [](const Waiting& one) { return one.drop.Done(); })) {
      std::vector<const Waiting*> silent, spoken;
      for (const Waiting& one : *waiting) (one.spoke ? spoken : silent).push_back(&one);
      const auto& candidates = silent.empty() ? spoken : silent;
      candidates[randomBelow(candidates.size())]->drop.Cancel();
    }
    if (!patience) patience = stopped_.WithTimeout(kRoomTimeout);
    if (!room_.Wait(*patience)) return false;
  }
}

void Server::admit(std::unique_ptr<Connection> client) {
  const auto place = [&] {
    const auto waiting = waiting_.Lock();
    return waiting->emplace(waiting->end());
  }();
  const auto leave = [this, place] {
    waiting_.Lock()->erase(place);
    room_.Fire();
  };
  const auto started =
      connections_.Go([this, client = std::move(client), place, leave](const Context& ctx) mutable {
        const CancelContext drop = place->drop;
        const auto linked = ctx.OnDone([drop] { drop.Cancel(); });
        bool waiting = true;
        client->Serve(ctx, drop.WithTimeout(limits_.login_grace),
                      {.spoke = [place] { place->spoke = true; },
                       .logged_in =
                           [&] {
                             waiting = false;
                             leave();
                           }});
        client.reset();  // Its descriptors go before its place.
        if (waiting) leave();
      });
  if (!started) leave();
}

bool Server::authorize(std::string_view offered) const {
  const std::string key = authorized_key_.Get();
  return !key.empty() && crypto::ConstantTimeEqual(key, offered);
}

}  // namespace tovak::sshd
