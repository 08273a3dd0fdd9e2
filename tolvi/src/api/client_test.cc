/*
 * Runs ApiClient against a local HTTP server that gives one fixed answer, and checks both
 * directions: the requests the server saw, and the records or operator messages the client made of
 * the answer. Failures are mostly compared through failure_message, so these tests also pin how an
 * ApiError is worded. One client points at an unused address instead, to get a connection failure.
 */
#include "tolvi/src/api/client.h"

#include "base/http/testing/testing.h"
#include "base/testing/testing.h"

namespace tovak::tolvi {
namespace {

using test::Must;

constexpr char kInvalidData[] = "Received invalid data from the server.";

// Gives every request the same answer.
struct Answering {
  // The handler copies status and body, since it runs after the constructor's parameters are gone.
  // It reaches the received field through this, so an Answering must stay where it was built.
  Answering(int status, std::string body)
      : server([=, this](http::Request& request, http::ResponseWriter& reply) {
          received.Set(Must(request.body.ReadAll()));
          reply.Send(status, "text/plain", body);
        }) {}

  // The order of the fields matters. The handler writes to received, so that is built before the
  // server and destroyed after it, and api needs the server's URL. The extra slashes there make
  // every test depend on the base URL being trimmed.
  Guarded<std::string> received;
  test::HttpServer server;
  ApiClient api{server.url("///")};
};

TEST(ApiClient, TellsTheOperatorWhatWentWrong) {
  // In the first row the entries of "errors" win over "error", and the number 5 is skipped. An
  // empty list falls back to "error", and an "error" that is no string falls back to the raw body.
  const struct {
    int status;
    const char* body;
    const char* shown;
  } kCases[] = {
      {400, R"({"errors":["dns.servers[1]: bad","foo: bad",5,"plain"],"error":"x"})",
       "DNS server: bad; foo: bad; plain"},
      {409, R"({"errors":[],"error":"taken"})", "taken"},
      {500, R"({"error":5})", R"({"error":5})"},
      {500, "broken \xff\n", "broken \uFFFD\n"},
      {404, "anything", "Resource not found."},
      {403, "", "The request was not authorised; please check the credentials."},
      {200, "", kInvalidData},
      {200, "[]", "Missing 'stage' field in status response"},
      {200, R"({"stage":"operating"})", "Unknown daemon stage: operating"},
  };
  for (auto [status, body, shown] : kCases) {
    EXPECT_EQ(failure_message(Answering(status, body).api.get_daemon_status({})), shown) << body;
  }
}

TEST(ApiClient, RecognisesAServiceThatIsDown) {
  auto down = [](const ApiClient& api) {
    return unavailable_service(api.get_os_config({}).error());
  };
  ApiClient unreachable("http://" + test::UnusedAddress());
  EXPECT_EQ(down(unreachable), UnavailableService::kKorvend);
  // The service must also be recognisable from the message text alone, without the error object.
  EXPECT_EQ(unavailable_service_from_message(*failure_message(unreachable.launch_sse({}))),
            UnavailableService::kKorvend);
  EXPECT_EQ(down(Answering(502, "Vozida unavailable: no socket").api), UnavailableService::kVozida);
  // Neither a 500 with similar words nor an unreadable 200 counts as a service being down.
  EXPECT_EQ(down(Answering(500, "vozida unavailable").api), std::nullopt);
  EXPECT_EQ(down(Answering(200, "nonsense").api), std::nullopt);
}

TEST(ApiClient, SendsABodyOnlyWhereThereIsOne) {
  Answering korvend(200, R"({"valid":false})");
  EXPECT_FALSE(Must(korvend.api.validate_certificates({}, "", "k")).valid);
  EXPECT_EQ(korvend.received.Get(), R"({"certificate":"","private_key":"k"})");
  EXPECT_OK(korvend.api.apply_os_config({}));

  auto seen = korvend.server.seen();
  EXPECT_EQ(seen[0].target, "/api/certificates/validate");
  EXPECT_EQ(seen[0].headers.Get("User-Agent"), "tolvi/1.0");
  EXPECT_EQ(seen[0].headers.Get("Content-Type"), "application/json");
  EXPECT_FALSE(seen[1].headers.Has("Content-Type"));
}

TEST(ApiClient, NamesCannotRedirectARequest) {
  Answering korvend(405, "Method not allowed");
  EXPECT_EQ(failure_message(korvend.api.download_package_sse({}, "a&b", "x86_64", {})),
            "Invalid component or architecture for download");
  EXPECT_EQ(failure_message(korvend.api.get_component_schema({}, "../x", "x86_64")),
            "Invalid component or architecture for schema request");
  // The 405 does not fail the call that opens the stream. Its body holds no event, so the first
  // next() reports the end.
  EXPECT_FALSE(Must(Must(korvend.api.download_package_sse({}, "ovix", "x86_64", "1&2")).next()));
  EXPECT_FALSE(korvend.api.list_media_files({}, "../reboot?"));

  auto seen = korvend.server.seen();
  // Only two of the four calls arrive, because the bad names are refused before a request is made.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/package/download?component=ovix&arch=x86_64&version=1%262");
  EXPECT_EQ(seen[1].target, "/api/system/api/v1/media/..%2Freboot%3F/files");
}

TEST(ApiClient, AStreamSkipsKeepAlivesAndOutlivesABadEvent) {
  Answering korvend(200, "data: keep-alive-text\n\ndata: ?\n\ndata: {\"message\":\"m\"}\n\n");
  auto stream = Must(korvend.api.launch_sse({}));
  // The keep-alive is passed over silently, so the first result is the failure for "?". The next
  // call must still read the third event.
  EXPECT_EQ(failure_message(stream.next()), kInvalidData);
  EXPECT_EQ(Must(stream.next())->message, "m");
  EXPECT_FALSE(Must(stream.next()));
}

TEST(ApiClient, TheWebConsoleSharesSchemeAndPort) {
  EXPECT_EQ(ApiClient("http://localhost:8080/").web_ui_url("10.0.0.5"), "http://10.0.0.5:8080");
  // Neither the colons inside the brackets nor the ":1" in the path may be taken for a port.
  EXPECT_EQ(ApiClient("https://[::1]/a:1").web_ui_url("h"), "https://h");
  EXPECT_EQ(ApiClient("[::1]:81").web_ui_url("h"), "http://h:81");
}

}  // namespace
}  // namespace tovak::tolvi
