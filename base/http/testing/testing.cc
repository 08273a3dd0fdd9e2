/*
 * Lets tests run a handler in two ways: directly, where Call passes it a request and a recorder
 * that keeps the reply in memory, or over a real socket, where HttpServer serves it from a task
 * and notes each request. For the second, url and client_options belong together: one names the
 * server, the other makes a client reach it.
 */
#include "base/http/testing/testing.h"

#include "base/crypto/testing/authority.h"
#include "base/testing/testing.h"

namespace tovak::test {
namespace {

class Recorder final : public http::ResponseWriter {
 public:
  void Abort() override { aborted_ = true; }

  // Moves the headers and the body out, so it is meant to be called once, after the handler has
  // returned.
  Reply Take() { return {status(), std::move(headers()), std::move(body_), aborted_}; }

 private:
  bool write(std::string_view data) override {
    // What was written before an abort stays in the body; later writes are dropped and report
    // failure.
    if (!aborted_) body_ += data;
    return !aborted_;
  }
  bool flush() override { return !aborted_; }

  std::string body_;
  bool aborted_ = false;
};

}  // namespace

json::Value Reply::Json() const { return Must(json::Parse(body)); }

http::Request MakeRequest(std::string method, std::string_view target, std::string body) {
  http::Request request{
      .method = std::move(method), .body = std::move(body), .remote_address = "192.0.2.1:1234"};
  Must(request.SetTarget(target));
  return request;
}

Reply Call(const http::Handler& handler, http::Request request) {
  Recorder recorder;
  handler(request, recorder);
  return recorder.Take();
}

Reply Call(const http::Handler& handler, std::string method, std::string_view target,
           std::string body) {
  return Call(handler, MakeRequest(std::move(method), target, std::move(body)));
}

net::KeyPair SelfSigned(const std::vector<std::string>& names) {
  // The first name serves as common name and is listed again below with the others; an empty list
  // throws here.
  CertificateSpec spec{.common_name = names.at(0)};
  for (const std::string& name : names) {
    (net::Ip::Parse(name) ? spec.ip_addresses : spec.dns_names).push_back(name);
  }
  const auto identity = Identity::SelfSigned(spec);
  return {identity.ChainPem(), identity.KeyPem()};
}

HttpServer::HttpServer(http::Handler handler, Options options) : options_(std::move(options)) {
  auto listener = Must(options_.unix_socket.empty() ? net::Listener::Tcp("127.0.0.1:0")
                                                    : net::Listener::Unix(options_.unix_socket));
  // Taken before the listener moves into the task, so the port that the system chose is known once
  // the constructor returns.
  address_ = listener.Address();
  http::ServerOptions serving;
  if (options_.tls) {
    if (options_.certificate.certificate_pem.empty()) options_.certificate = SelfSigned();
    serving.tls = {.skip_verify = true,
                   .certificate = [this] { return options_.certificate; },
                   .require_client_certificate = options_.require_client_certificate};
  }
  http::Handler noting = [this, handler](http::Request& request, http::ResponseWriter& reply) {
    // Noted before the handler runs, so a test that has its reply finds the request here, as it
    // was before the handler could change it.
    seen_.Lock()->push_back({request.method, request.target, request.headers, request.peer_chain});
    handler(request, reply);
  };
  tasks_.Go([listener = std::move(listener), noting, serving](const Context& ctx) mutable {
    EXPECT_OK(http::Serve(ctx, listener, noting, serving));
  });
}

std::string HttpServer::url(std::string_view path) const {
  return fmt::format("{}://{}{}", options_.tls ? "https" : "http",
                     options_.unix_socket.empty() ? address_ : "localhost", path);
}

http::ClientOptions HttpServer::client_options() const {
  // Whatever host a URL names, the connection goes to this server.
  return {.dial_address = [address = address_](const std::string&) { return address; },
          .unix_socket = options_.unix_socket,
          .tls = {.skip_verify = true}};
}

std::string UnusedAddress() { return Must(net::Listener::Tcp("127.0.0.1:0")).Address(); }

std::string ReadHead(net::Socket& socket, Duration patience) {
  // One deadline covers all the reads together. On timeout or close the caller gets what came so
  // far, perhaps without the blank line; otherwise bytes of the body may follow it.
  const Context ctx = Context().WithTimeout(patience);
  std::string head;
  for (char buffer[512]; head.find("\r\n\r\n") == std::string::npos;) {
    const auto read = socket.Read(ctx, buffer);
    if (!read || *read == 0) break;
    head.append(buffer, *read);
  }
  return head;
}

}  // namespace tovak::test
