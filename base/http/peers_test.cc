// The client against servers and proxies that others wrote.

#include <filesystem>
#include <sstream>

#include "base/crypto/testing/authority.h"
#include "base/http/testing/testing.h"
#include "base/os/file.h"
#include "base/os/process.h"
#include "base/testing/testing.h"
#include "base/text/text.h"

namespace tovak::http {
namespace {

using test::Must;
using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr std::string_view kNginxConfig = R"(
  daemon off; master_process off; pid nginx.pid; events {}
  http {
    access_log off;
    client_body_temp_path .; proxy_temp_path .; fastcgi_temp_path .;
    uwsgi_temp_path .; scgi_temp_path .;
    server {
      listen PLAIN; listen SECURE ssl;
      ssl_certificate origin.pem; ssl_certificate_key origin.pem;
      ssl_protocols TLSv1.2 TLSv1.3;
      ssl_client_certificate root.pem; ssl_verify_client optional;
      location / {
        return 200 "host=$host sni=$ssl_server_name client=$ssl_client_s_dn n=$connection_requests";
      }
      location /big { root .; gzip on; gzip_types *; }
    }
  })";

std::string portOf(const std::string& address) { return Must(net::SplitHostPort(address)).port; }

// Whether the process holds a socket that listens on the port: it, and not another that took the
// port first, answers there.
bool listensOn(pid_t pid, const std::string& port) {
  const auto table = os::ReadFile("/proc/net/tcp");
  if (!table) return false;
  std::vector<std::string> sockets;
  std::istringstream lines(*table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeouts >> inode;
    const size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != std::stoul(port)) continue;
    sockets.push_back(fmt::format("socket:[{}]", inode));
  }
  const std::string fds = fmt::format("/proc/{}/fd", pid);
  for (const std::string& fd : os::ListDir(fds).value_or(std::vector<std::string>{})) {
    std::error_code failed;
    const auto target = std::filesystem::read_symlink(fds + "/" + fd, failed).string();
    if (!failed && std::ranges::find(sockets, target) != sockets.end()) return true;
  }
  return false;
}

class Peers : public ::testing::Test {
 protected:
  Peers() {
    dir.Write("root.pem", root.ChainPem());
    certify("origin.pem", {.dns_names = {"origin.example"}, .ip_addresses = {"127.0.0.1"}});
    start({&secure, &plain}, [&] {
      const auto config =
          text::ReplaceAll(text::ReplaceAll(kNginxConfig, "PLAIN", plain), "SECURE", secure);
      return std::vector<std::string>{
          "/usr/sbin/nginx", "-e", "stderr", "-p", dir.path(), "-c", dir.Write("n.conf", config)};
    });
  }

  // Returns its address.
  std::string StartProxy() {
    std::string address;
    start({&address}, [&] {
      const auto config =
          fmt::format("Listen 127.0.0.1\nPort {}\nBasicAuth me word\nConnectPort {}\n",
                      portOf(address), portOf(secure));
      return std::vector<std::string>{"tinyproxy", "-d", "-c", dir.Write("t.conf", config)};
    });
    return address;
  }

  std::string StartTlsBefore(const std::string& backend) {
    const std::string cert = certify("proxy.pem", {.dns_names = {"proxy.example"}});
    std::string address;
    start({&address}, [&] {
      const auto listen = fmt::format("OPENSSL-LISTEN:{},bind=127.0.0.1,fork,verify=0,cert={}",
                                      portOf(address), cert);
      return std::vector<std::string>{"socat", listen, "TCP:" + backend};
    });
    return address;
  }

  static std::string Fetch(const Client& client, const std::string& url) {
    auto response = client.Get({}, url);
    return response ? Must(response->body.ReadAll()) : response.error().message();
  }

  const test::TempDir dir;
  const test::Identity root = test::Identity::Root();
  std::string plain, secure;
  ClientOptions options{.tls = {.roots_pem = root.ChainPem()}};

 private:
  std::string certify(std::string_view name, const test::CertificateSpec& spec) {
    const auto identity = root.Issue(spec);
    return dir.Write(name, identity.ChainPem() + identity.KeyPem());
  }

  // Starts the program that `command` gives once `addresses` are set, each to a port that was
  // free a moment before, and waits until it listens on the first, as it does once it has bound
  // every one. Another process may take such a port meanwhile, and the program then ends: it is
  // started again on others.
  void start(const std::vector<std::string*>& addresses,
             const std::function<std::vector<std::string>()>& command) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      for (std::string* address : addresses) *address = test::UnusedAddress();
      auto peer = Must(os::Process::Start(
          {.argv = command(), .out = os::Stream::Null(), .err = os::Stream::Null()}));
      const std::string port = portOf(*addresses.front());
      const bool listens =
          test::Eventually([&] { return peer.Exited() || listensOn(peer.pid(), port); });
      if (listens && !peer.Exited()) {
        peers_.push_back(std::move(peer));
        return;
      }
    }
    ADD_FAILURE() << "the peer never listened";
  }

  std::vector<os::Process> peers_;
};

TEST_F(Peers, DialsElsewhereUnderTheSameNameAndKeepsTheConnection) {
  std::vector<std::string> dialled;
  options.dial_address = [&](const std::string& address) {
    dialled.push_back(address);
    return secure;
  };
  const Client client(options);
  EXPECT_EQ(Fetch(client, "https://origin.example"),
            "host=origin.example sni=origin.example client= n=1");
  EXPECT_THAT(Fetch(client, "https://origin.example"), EndsWith("n=2"));
  EXPECT_THAT(Fetch(client, "https://other.example"), EndsWith("not valid for other.example"));
  EXPECT_THAT(dialled, ::testing::ElementsAre("origin.example:443", "other.example:443"));
}

TEST_F(Peers, AsksForTheClientCertificateAtEachHandshake) {
  int issued = 0;
  options.reuse_connections = false;
  options.tls.server_name = "origin.example";
  options.tls.certificate = [&] {
    const auto identity = root.Issue({.common_name = std::to_string(++issued)});
    return net::KeyPair{identity.ChainPem(), identity.KeyPem()};
  };
  const Client client(options);
  EXPECT_EQ(Fetch(client, "https://" + secure),
            "host=127.0.0.1 sni=origin.example client=CN=1 n=1");
  EXPECT_THAT(Fetch(client, "https://" + secure), HasSubstr("CN=2"));
}

TEST_F(Peers, KeepsAConnectionOnlyForTheCertificateItPresented) {
  std::optional<net::KeyPair> current;
  options.tls.server_name = "origin.example";
  options.tls.certificate = [&] { return current; };
  const Client client(options);
  auto present = [&](std::optional<std::string> name) {
    current = std::nullopt;
    if (name) {
      const auto identity = root.Issue({.common_name = *name});
      current = net::KeyPair{identity.ChainPem(), identity.KeyPem()};
    }
    return Fetch(client, "https://" + secure);
  };
  EXPECT_THAT(present(std::nullopt), EndsWith("client= n=1"));
  EXPECT_THAT(Fetch(client, "https://" + secure), EndsWith("client= n=2"));
  EXPECT_THAT(present("a"), EndsWith("client=CN=a n=1"));
  EXPECT_THAT(Fetch(client, "https://" + secure), EndsWith("client=CN=a n=2"));
  EXPECT_THAT(present("b"), EndsWith("client=CN=b n=1"));
  EXPECT_THAT(present(std::nullopt), EndsWith("client= n=1"));
}

TEST_F(Peers, DownloadsBytesAsTheyAreSent) {
  const std::string content = text::Repeat("0123456789", 300'000);
  dir.Write("big", content);
  const Client client(options);
  auto get = [&](std::string method, Headers headers) {
    auto response = Must(client.Do({}, {method, "https://" + secure + "/big", headers, {}, {}}));
    return Must(response.body.ReadAll(Body::kLargeReplyLimit));
  };
  EXPECT_EQ(get("HEAD", {}), "");
  EXPECT_TRUE(get("GET", {}) == content);
  EXPECT_EQ(get("GET", {{"Range", "bytes=2999997-"}}), "789");
  EXPECT_TRUE(get("GET", {{"Accept-Encoding", "gzip"}}).starts_with("\x1f\x8b"));
}

TEST_F(Peers, GoesThroughPlainAndSecureProxies) {
  const std::string proxy = StartProxy(), secure_proxy = StartTlsBefore(proxy);
  options.dial_address = [&](const std::string& address) {
    return address == "proxy.example:443" ? secure_proxy : proxy;
  };
  for (const std::string scheme : {"http", "https"}) {
    options.proxy = FixedProxy(scheme + "://me:word@proxy.example");
    EXPECT_EQ(Fetch(Client(options), "http://" + plain), "host=127.0.0.1 sni= client= n=1");
    EXPECT_EQ(Fetch(Client(options), "https://" + secure), "host=127.0.0.1 sni= client= n=1");
    EXPECT_THAT(Fetch(Client(options), "https://127.0.0.1:1"), HasSubstr("proxyconnect tcp: 403"));
    options.proxy = FixedProxy(scheme + "://proxy.example");
    EXPECT_THAT(Fetch(Client(options), "https://" + secure), HasSubstr("proxyconnect tcp: 407"));
  }
}

}  // namespace
}  // namespace tovak::http
