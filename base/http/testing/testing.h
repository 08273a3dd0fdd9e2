// For testing handlers without sockets, and clients against a server on loopback.

#pragma once

#include <string>
#include <vector>

#include "base/http/client.h"
#include "base/http/handler.h"
#include "base/http/server.h"
#include "base/sync/guarded.h"
#include "base/sync/task_group.h"

namespace tovak::test {

// What a handler answered.
struct Reply {
  int status = 0;
  http::Headers headers;
  std::string body;
  bool aborted = false;

  // Throws if the body is no JSON.
  json::Value Json() const;
};

http::Request MakeRequest(std::string method, std::string_view target, std::string body = {});

// Runs a handler to its end: EXPECT_EQ(Call(router, "GET", "/api/status?x=1").status, 200).
Reply Call(const http::Handler& handler, http::Request request);
Reply Call(const http::Handler& handler, std::string method, std::string_view target,
           std::string body = {});

// A new self-signed certificate for host names (wildcards too) and IP addresses. It is its own
// root.
net::KeyPair SelfSigned(const std::vector<std::string>& names = {"localhost", "127.0.0.1"});

// Serves a handler for as long as it lives.
class HttpServer {
 public:
  // A request that has reached the handler.
  struct Seen {
    std::string method;
    std::string target;
    http::Headers headers;
    net::Chain peer_chain;
  };
  struct Options {
    bool tls = false;
    net::KeyPair certificate;                 // By default SelfSigned().
    bool require_client_certificate = false;  // Any will do.
    std::string unix_socket;                  // In place of a port on 127.0.0.1.
  };

  explicit HttpServer(http::Handler handler) : HttpServer(std::move(handler), Options{}) {}
  HttpServer(http::Handler handler, Options options);

  // "http://127.0.0.1:<port>" and the path.
  std::string url(std::string_view path = {}) const;
  const std::string& address() const { return address_; }
  const std::string& certificate_pem() const { return options_.certificate.certificate_pem; }

  // For a client that reaches this server, and trusts it, whatever host its URLs name.
  http::ClientOptions client_options() const;
  http::Client client() const { return http::Client(client_options()); }

  std::vector<Seen> seen() const { return seen_.Get(); }

 private:
  Options options_;
  std::string address_;
  Guarded<std::vector<Seen>> seen_;
  TaskGroup tasks_;
};

// "127.0.0.1:<port>" where nothing listens.
std::string UnusedAddress();

// The status line and the fields of the answer that comes on a connection which stays open, or
// what came of them before the server closed it or `patience` ran out.
std::string ReadHead(net::Socket& socket, Duration patience = 10s);

}  // namespace tovak::test
